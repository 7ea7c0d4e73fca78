#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// The URL `text` stands for, when it is a web address that may be handed to the desktop's
// browser: a valid URL with the scheme "https" and a host, and no user name or password.
// Anything else gives std::nullopt.
std::optional<QUrl> launchableWebUrl(const QString &text);

// The third page: the maker, the product, its description and version, and two web links.
class AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    ~AboutPage() override;

    // The host names the two links show and open under https.
    static constexpr const char *makerHost = "brennick.example";
    static constexpr const char *productHost = "quillon.brennick.example";
    // The version the page shows ("Version 1.2.0" in English).
    static constexpr const char *version = "1.2.0";

protected:
    void changeEvent(QEvent *event) override;

private:
    QPushButton *_makeLink(const QString &host, const QString &objectName);
    void _retranslate();
    // Opens `url` in the desktop's browser when it is a safe web address; otherwise nothing.
    void _launchURL(const QString &url);

    QLabel *_title = nullptr;
    QLabel *_description = nullptr;
    QLabel *_version = nullptr;
};
