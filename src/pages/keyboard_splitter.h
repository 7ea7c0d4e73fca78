#pragma once

#include <QSplitter>
#include <QSplitterHandle>

// A splitter whose handles take the keyboard focus (Tab) and move with the arrow keys, so that
// the split can be changed without a mouse. A focused handle is drawn in the highlight colour.
class KeyboardSplitter final : public QSplitter
{
    Q_OBJECT
public:
    // How far one arrow key moves a handle.
    static constexpr int keyStep = 20;

    explicit KeyboardSplitter(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    QSplitterHandle *createHandle() override;
};

class KeyboardSplitterHandle final : public QSplitterHandle
{
    Q_OBJECT
public:
    KeyboardSplitterHandle(Qt::Orientation orientation, QSplitter *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
