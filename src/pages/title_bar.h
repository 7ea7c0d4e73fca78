#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The blue bar at the top of the main screen: the title at the left, the three page buttons at
// the right. The button of the page in front is drawn in full white, the others dimmed.
class TitleBar final : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(QWidget *parent = nullptr);

    void setCurrentIndex(int index);
    int currentIndex() const { return _currentIndex; }

    static const QColor &background();

Q_SIGNALS:
    // 0 home, 1 settings, 2 about.
    void pageRequested(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _restyle();

    int _currentIndex = 0;
    QLabel *_title = nullptr;
    QToolButton *_buttons[3] = {};
};
