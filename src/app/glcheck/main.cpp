// quorbital-glcheck: answers whether an OpenGL context can be made on the display the windows
// use, by its exit status (0 yes, 1 no). The windowed program asks it once, at its start, so that
// learning the answer does not leave the driver loaded (its memory and threads) in a program that
// may never open a plot.
#include <QGuiApplication>
#include <QOpenGLContext>

#include <unistd.h>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    bool made = false;
    {
        QOpenGLContext context;
        made = QOpenGLContext::supportsThreadedOpenGL() && context.create();
    }
    // Nothing to tear down that matters: the answer is the status, and the driver's own
    // end-of-process work (or a leak report about it) must not change it.
    ::_exit(made ? 0 : 1);
}
