// The reference for start-up, memory and idle cost: the least a Qt Widgets window program
// does, a window with one line of text (without any text, Qt would never even load a font).
// Says "shown" once its first paint is done, as Tessaline connects once its is.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>

class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (!said_)
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::puts("shown");
                    std::fflush(stdout);
                },
                Qt::QueuedConnection);
        said_ = true;
    }

private:
    bool said_ = false;
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setFixedSize(312, 195);
    QLabel label(QStringLiteral("Hello"), &window);
    label.move(8, 16);
    window.show();
    return QApplication::exec();
}
