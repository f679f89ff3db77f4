#pragma once
// A text drawn in OpenGL: the string, optionally on a rounded box with a border, is painted into
// an image, uploaded as a rectangle texture of the current context and drawn as a quad. The
// texture is made again only after something that changes its look, and a new image of the same
// size replaces the pixels of the texture in place instead of defining it anew.
//
// Used on the thread that holds the owning view's context; the texture belongs to the context
// that was current when it was first made (a later generation in another context moves it, and
// frees the old one where it lived).

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>

class QOpenGLContext;

class GLString {
public:
    static constexpr const char* kNoContextMessage =
        "StringTexture -genTexture: Failure to get current OpenGL context\n";

    // The text's look: its font (its pixel size is the size in the image).
    struct Attributes {
        QFont font;
    };

    // The string with its colours: margins (3, 2), corner radius 4.
    GLString(QString string, Attributes attributes, QColor text, QColor box, QColor border);
    // White text on a transparent box and border, without margins.
    GLString(QString string, Attributes attributes);
    ~GLString();
    GLString(const GLString&) = delete;
    GLString& operator=(const GLString&) = delete;

    // A new text: the frame follows it unless it is static.
    void setString(const QString& string);
    void setString(const QString& string, const Attributes& attributes);
    const QString& string() const { return string_; }

    void setTextColor(const QColor& color);
    void setBoxColor(const QColor& color);
    void setBorderColor(const QColor& color);
    void setAntialias(bool antialias);
    QColor textColor() const { return textColor_; }
    QColor boxColor() const { return boxColor_; }
    QColor borderColor() const { return borderColor_; }
    bool antialias() const { return antialias_; }

    void setMargins(double width, double height);
    QSizeF marginSize() const { return marginSize_; }

    // A fixed size for the image, kept across new texts; useDynamicFrame() goes back to the
    // text's own size (measured from the next text).
    void useStaticFrame(QSizeF size);
    void useDynamicFrame();
    bool staticFrame() const { return staticFrame_; }
    // The text's size plus twice the margins, unless static.
    QSizeF frameSize();

    unsigned texName() const { return texName_; }
    QSize texSize() const { return texSize_; }
    bool requiresUpdate() const { return requiresUpdate_; }
    void setRequiresUpdate() { requiresUpdate_ = true; }
    // How the last generation uploaded: true when it replaced the pixels of a texture of the same
    // size, false when it defined the texture anew.
    bool lastUploadReplaced() const { return lastUploadReplaced_; }

    // The image the texture is made from (premultiplied RGBA, frameSize() pixels).
    QImage renderImage();
    // Makes the texture in the current context; without one: the log line, no texture, and
    // requiresUpdate() cleared.
    void genTexture();
    // Draws the texture as a quad over (x, y, w, h) in the current projection (regenerating it
    // first when marked); nothing without a texture.
    void drawWithBounds(double x, double y, double w, double h);
    // At the texture's own pixel size.
    void drawAtPoint(double x, double y);
    // Frees the texture in its context, made current for the call when another one (or none) is
    // current; the current context stays current.
    void deleteTexture();

private:
    void frameChanged();

    QPointer<QOpenGLContext> context_;
    unsigned texName_ = 0;
    QSize texSize_;
    QString string_;
    Attributes attributes_;
    QColor textColor_;
    QColor boxColor_;
    QColor borderColor_;
    bool staticFrame_ = false;
    bool antialias_ = false;
    QSizeF marginSize_{3.0, 2.0};
    QSizeF frameSize_{0, 0};
    double cRadius_ = 4.0;
    bool requiresUpdate_ = true;
    bool lastUploadReplaced_ = false;
};
