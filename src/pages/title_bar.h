#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;

// The pages of the main screen, in the order of their buttons and of the page stack.
enum class MainPage { Home, Send, Settings, About, History };

// The blue bar at the top of the main screen: the title at the left, a button per page at the
// right. The button of the page in front is drawn in full white, the others dimmed.
class TitleBar final : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(QWidget *parent = nullptr);

    void setCurrentPage(MainPage page);
    MainPage currentPage() const { return _currentPage; }

    static const QColor &background();

Q_SIGNALS:
    void pageRequested(MainPage page);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _restyle();

    MainPage _currentPage = MainPage::Home;
    QLabel *_title = nullptr;
    QList<QToolButton *> _buttons; // in the order of MainPage
};
