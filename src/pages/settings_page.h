#pragma once

#include <QWidget>

#include <functional>

// The second page: edits and saves address, port, protocol, auto-ACK and language, and shows
// the auto-log file's path. Choosing a language switches the interface at once, before saving.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(std::function<void(const QString &locale)> onLocaleChange,
                          QWidget *parent = nullptr);
    ~SettingsPage() override;

    // (the implementation adds its private members)
};
