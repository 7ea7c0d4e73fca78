#pragma once

#include <QWidget>

// The third page: the maker, the product, its description and version, and two web links.
class AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    ~AboutPage() override;

    // (the implementation adds its private members)
};
