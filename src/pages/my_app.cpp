#include "pages/my_app.h"

#include "l10n/app_localizations.h"
#include "pages/language_switch.h"
#include "pages/main_window.h"
#include "services/app_services.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

namespace {

// A light scheme whose accents are derived from blue.
QPalette bluePalette()
{
    const QColor seed(0x19, 0x76, 0xd2);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf7, 0xf9, 0xfc));
    palette.setColor(QPalette::WindowText, QColor(0x1a, 0x1c, 0x1e));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xee, 0xf2, 0xf8));
    palette.setColor(QPalette::Text, QColor(0x1a, 0x1c, 0x1e));
    palette.setColor(QPalette::Button, QColor(0xe8, 0xee, 0xf7));
    palette.setColor(QPalette::ButtonText, QColor(0x1a, 0x1c, 0x1e));
    palette.setColor(QPalette::Highlight, seed);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, seed);
    palette.setColor(QPalette::LinkVisited, seed.darker(130));
    palette.setColor(QPalette::ToolTipBase, QColor(0xe3, 0xf2, 0xfd));
    palette.setColor(QPalette::ToolTipText, QColor(0x1a, 0x1c, 0x1e));
    palette.setColor(QPalette::PlaceholderText, QColor(0x72, 0x77, 0x7f));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xa0, 0xa4, 0xab));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xa0, 0xa4, 0xab));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0xa0, 0xa4, 0xab));
    return palette;
}

// Enter and Return press the focused button as Space does: a keyboard user expects either.
class EnterPressesButtons final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        // The event also passes the focused widget's parents; only the focused button acts.
        if (!button || button != QApplication::focusWidget() || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
};

// The mouse wheel changes a drop-down or a spin box only while it has the keyboard focus: passing
// over one while scrolling a page must not change a setting (or the interface language). The
// wheel then goes on to the page, which scrolls. Boxes no longer take the focus from the wheel.
class WheelNeedsFocus final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (_isBox(watched) && widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (event->type() != QEvent::Wheel || !_isBox(watched))
            return false;
        if (static_cast<QWidget *>(watched)->hasFocus())
            return false;
        // Ignored and not delivered: the application passes the wheel on to the parents.
        event->ignore();
        return true;
    }

private:
    static bool _isBox(QObject *object)
    {
        return qobject_cast<QComboBox *>(object) || qobject_cast<QAbstractSpinBox *>(object);
    }
};

} // namespace

QSize MyApp::initialWindowSize(const QSize &available)
{
    return QSize(1200, 760).boundedTo(available);
}

void MyApp::setUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillon"));
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    QApplication::setPalette(bluePalette());
    app.setWindowIcon(QIcon(QStringLiteral(":/logo.svg")));
    // Once per application object, however often it is set up.
    if (!app.property("quillonEnterPresses").toBool()) {
        app.setProperty("quillonEnterPresses", true);
        app.installEventFilter(new EnterPressesButtons(&app));
        app.installEventFilter(new WheelNeedsFocus(&app));
    }
}

MyApp::MyApp(AppServices &services)
    : _services(services)
{
    _setLocale(_locale);
}

std::unique_ptr<MainWindow> MyApp::createMainWindow()
{
    return std::make_unique<MainWindow>(_services,
                                        [this](const QString &locale) { _setLocale(locale); });
}

void MyApp::_setLocale(const QString &locale)
{
    _locale = locale;
    switchInterfaceLanguage(_locale);
}

int MyApp::run(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);

    // The services outlive the window; their end writes what is still queued for the files.
    AppServices services;
    MyApp root(services);
    int result = 0;
    {
        const std::unique_ptr<MainWindow> window = root.createMainWindow();
        // Within the screen's free area, also at large scale factors, so that no control ends up
        // off-screen.
        const QRect available = window->screen()->availableGeometry();
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                                initialWindowSize(available.size()), available));
        window->show();
        result = QApplication::exec();
    }
    return result;
}
