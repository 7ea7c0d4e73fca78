#include "pages/about_page.h"

#include "pages/language_switch.h"
#include "support/gui_test.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace {

QString labelText(QWidget *page, const char *name)
{
    auto *label = page->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

} // namespace

class tst_AboutPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void english();
    void turkish();
    void logo();
    void launchableWebUrl_data();
    void launchableWebUrl();
    void linksOpenTheirSites_data();
    void linksOpenTheirSites();
    void twoClicksOpenTwice();
    void linksReachableByKeyboard();

private:
    UrlCatcher _catcher;
};

void tst_AboutPage::init()
{
    // Catch what would go to the desktop's browser.
    _catcher.urls.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &_catcher, "open");
}

void tst_AboutPage::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    switchInterfaceLanguage(QStringLiteral("en"));
}

void tst_AboutPage::english()
{
    AboutPage page;
    QCOMPARE(labelText(&page, "aboutTitle"), QStringLiteral("About"));
    QCOMPARE(labelText(&page, "aboutDescription"),
             QStringLiteral("Developed for data testing from HL7 sending devices"));
    QCOMPARE(labelText(&page, "aboutBrand"), QStringLiteral("Brennick"));
    QCOMPARE(labelText(&page, "aboutProduct"), QStringLiteral("Quillon"));
    QCOMPARE(labelText(&page, "aboutVersion"), QStringLiteral("Version 1.2.0"));
}

void tst_AboutPage::turkish()
{
    AboutPage page;
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(labelText(&page, "aboutTitle"), QStringLiteral("Hakkında"));
    QCOMPARE(labelText(&page, "aboutDescription"),
             QStringLiteral("HL7 gönderen cihazlardan veri testi için geliştirilmiştir"));
    QCOMPARE(labelText(&page, "aboutBrand"), QStringLiteral("Brennick"));
    QCOMPARE(labelText(&page, "aboutProduct"), QStringLiteral("Quillon"));
    QCOMPARE(labelText(&page, "aboutVersion"), QStringLiteral("Sürüm 1.2.0"));
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("makerLink"))->text(),
             QString::fromLatin1(AboutPage::makerHost));
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("productLink"))->text(),
             QString::fromLatin1(AboutPage::productHost));

    // A page made while Turkish is in force starts Turkish.
    AboutPage later;
    QCOMPARE(labelText(&later, "aboutTitle"), QStringLiteral("Hakkında"));
}

void tst_AboutPage::logo()
{
    AboutPage page;
    auto *logo = page.findChild<QLabel *>(QStringLiteral("aboutLogo"));
    QVERIFY(logo);
    QCOMPARE(logo->size(), QSize(120, 120));
    QVERIFY(!logo->pixmap().isNull());
}

void tst_AboutPage::launchableWebUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https host") << "https://brennick.example" << true;
    QTest::newRow("https host and path") << "https://brennick.example/about" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://brennick.example" << true;
    QTest::newRow("plain http") << "http://brennick.example" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no scheme") << "brennick.example" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank inside the host") << "https://bren nick.example" << false;
    QTest::newRow("user info") << "https://user:secret@brennick.example" << false;
}

void tst_AboutPage::launchableWebUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const std::optional<QUrl> url = ::launchableWebUrl(text);
    QCOMPARE(url.has_value(), accepted);
    if (accepted)
        QCOMPARE(url->host(), QStringLiteral("brennick.example"));
}

void tst_AboutPage::linksOpenTheirSites_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("maker") << "makerLink"
                           << QUrl(QStringLiteral("https://") + AboutPage::makerHost);
    QTest::newRow("product") << "productLink"
                             << QUrl(QStringLiteral("https://") + AboutPage::productHost);
}

void tst_AboutPage::linksOpenTheirSites()
{
    QFETCH(QString, link);
    QFETCH(QUrl, url);
    AboutPage page;
    page.show();
    auto *button = page.findChild<QPushButton *>(link);
    QVERIFY(button);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button->accessibleName(), url.host());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(_catcher.urls, QList<QUrl> {url});
}

void tst_AboutPage::twoClicksOpenTwice()
{
    AboutPage page;
    page.show();
    auto *button = page.findChild<QPushButton *>(QStringLiteral("makerLink"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(_catcher.urls.size(), 2);
}

void tst_AboutPage::linksReachableByKeyboard()
{
    AboutPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    auto *button = page.findChild<QPushButton *>(QStringLiteral("productLink"));
    QVERIFY(button->focusPolicy() & Qt::TabFocus);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(_catcher.urls,
             QList<QUrl> {QUrl(QStringLiteral("https://") + AboutPage::productHost)});
}

QTEST_MAIN(tst_AboutPage)
#include "tst_about_page.moc"
