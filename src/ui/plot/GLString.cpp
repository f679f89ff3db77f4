#include "ui/plot/GLString.h"

#include "foundation/Log.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <GL/gl.h>

#include <cmath>

#ifndef GL_TEXTURE_RECTANGLE_ARB
#define GL_TEXTURE_RECTANGLE_ARB 0x84F5
#endif

namespace {

// Deletes `name` in `owner`, whichever context is current: a texture name means something only in
// its own context, and one left behind there lives as long as that context does (a plot's context
// may outlive many of its strings). When another context, or none, is current, `owner` is made
// current on an offscreen surface of its own for the one call, and the thread gets back the
// context and surface it had.
void deleteTextureIn(QOpenGLContext* owner, GLuint name) {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current == owner) {
        glDeleteTextures(1, &name);
        return;
    }
    // Offscreen surfaces are made on the interface's thread only; elsewhere the texture is left to
    // the end of its context.
    if (owner->thread() != QThread::currentThread() || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    QSurface* previousSurface = current ? current->surface() : nullptr;
    QOffscreenSurface surface(owner->screen());
    surface.setFormat(owner->format());
    surface.create();
    if (surface.isValid() && owner->makeCurrent(&surface)) {
        glDeleteTextures(1, &name);
        owner->doneCurrent();
    }
    if (current && previousSurface) current->makeCurrent(previousSurface);
}

}  // namespace

GLString::GLString(QString string, Attributes attributes, QColor text, QColor box, QColor border)
    : string_(std::move(string)),
      attributes_(std::move(attributes)),
      textColor_(text),
      boxColor_(box),
      borderColor_(border) {}

GLString::GLString(QString string, Attributes attributes)
    : GLString(std::move(string), std::move(attributes), Qt::white, QColor(255, 255, 255, 0),
               QColor(255, 255, 255, 0)) {
    marginSize_ = {0, 0};
}

GLString::~GLString() { deleteTexture(); }

void GLString::frameChanged() {
    if (!staticFrame_) frameSize_ = {0, 0};
    requiresUpdate_ = true;
}

void GLString::setString(const QString& string) {
    string_ = string;
    frameChanged();
}

void GLString::setString(const QString& string, const Attributes& attributes) {
    attributes_ = attributes;
    setString(string);
}

void GLString::setTextColor(const QColor& color) {
    textColor_ = color;
    requiresUpdate_ = true;
}

void GLString::setBoxColor(const QColor& color) {
    boxColor_ = color;
    requiresUpdate_ = true;
}

void GLString::setBorderColor(const QColor& color) {
    borderColor_ = color;
    requiresUpdate_ = true;
}

void GLString::setAntialias(bool antialias) {
    antialias_ = antialias;
    requiresUpdate_ = true;
}

void GLString::setMargins(double width, double height) {
    marginSize_ = {width, height};
    frameChanged();
}

void GLString::useStaticFrame(QSizeF size) {
    frameSize_ = size;
    staticFrame_ = true;
    requiresUpdate_ = true;
}

void GLString::useDynamicFrame() {
    if (!staticFrame_) return;
    staticFrame_ = false;
    frameSize_ = {0, 0};
    requiresUpdate_ = true;
}

QSizeF GLString::frameSize() {
    if (!staticFrame_ && frameSize_.isNull()) {
        const QFontMetricsF metrics(attributes_.font);
        frameSize_ = QSizeF(std::ceil(metrics.horizontalAdvance(string_)) + 2 * marginSize_.width(),
                            std::ceil(metrics.height()) + 2 * marginSize_.height());
    }
    return frameSize_;
}

QImage GLString::renderImage() {
    const QSizeF size = frameSize();
    const int width = static_cast<int>(std::ceil(size.width()));
    const int height = static_cast<int>(std::ceil(size.height()));
    if (width < 1 || height < 1) return {};
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, antialias_);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF box = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(box, cRadius_, cRadius_);
    if (boxColor_.alpha() != 0) painter.fillPath(rounded, boxColor_);
    if (borderColor_.alpha() != 0) {
        painter.setPen(QPen(borderColor_, 1.0));
        painter.drawPath(rounded);
    }
    painter.setPen(textColor_);
    painter.setFont(attributes_.font);
    const QFontMetricsF metrics(attributes_.font);
    painter.drawText(QPointF(marginSize_.width() - 0.5, marginSize_.height() + metrics.ascent()), string_);
    painter.end();
    return image;
}

void GLString::genTexture() {
    const QSize previous = texSize_;
    const QImage image = renderImage();
    texSize_ = image.isNull() ? QSize() : image.size();
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current) {
        foundation::log(kNoContextMessage);
        requiresUpdate_ = false;
        return;
    }
    if (current != context_) {
        // The old name belongs to the old context: freed there; a new one is made here.
        if (texName_ != 0 && context_) deleteTextureIn(context_, texName_);
        context_ = current;
        texName_ = 0;
    }
    if (image.isNull()) {
        requiresUpdate_ = false;
        return;
    }
    glPushAttrib(GL_TEXTURE_BIT);
    const bool fresh = texName_ == 0;
    if (fresh) glGenTextures(1, &texName_);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texName_);
    // Row 0 is the image's top row: the text is drawn in a projection whose origin is the
    // top-left corner, where the quad puts texture row 0.
    const QImage& rows = image;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    lastUploadReplaced_ = !fresh && previous == texSize_;
    if (lastUploadReplaced_) {
        glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, texSize_.width(), texSize_.height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, rows.constBits());
    } else {
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, texSize_.width(), texSize_.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rows.constBits());
    }
    glPopAttrib();
    requiresUpdate_ = false;
}

void GLString::drawWithBounds(double x, double y, double w, double h) {
    if (requiresUpdate_) genTexture();
    if (texName_ == 0 || QOpenGLContext::currentContext() != context_) return;
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);  // premultiplied
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texName_);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const double tw = texSize_.width();
    const double th = texSize_.height();
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex2d(x, y);
    glTexCoord2d(0, th);
    glVertex2d(x, y + h);
    glTexCoord2d(tw, th);
    glVertex2d(x + w, y + h);
    glTexCoord2d(tw, 0);
    glVertex2d(x + w, y);
    glEnd();
    glPopAttrib();
}

void GLString::drawAtPoint(double x, double y) {
    if (requiresUpdate_) genTexture();
    if (texName_ != 0) drawWithBounds(x, y, texSize_.width(), texSize_.height());
}

void GLString::deleteTexture() {
    if (texName_ != 0 && context_) deleteTextureIn(context_, texName_);
    texName_ = 0;
    context_ = nullptr;
}
