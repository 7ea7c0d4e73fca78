#pragma once

#include <QString>
#include <QTest>

// The rows of a "listening address as given" table, shared by the TCP and UDP listeners: the
// address to listen on, the address the sender uses, and the source address the packet shows.
inline void addListenAddressRows()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("sourceIp");
    // "::" listens on both families: an IPv4 sender reaches it and shows as dotted IPv4.
    QTest::newRow("IPv6 any-address, IPv4 sender") << "::"
                                                   << "127.0.0.1"
                                                   << "127.0.0.1";
    QTest::newRow("IPv6 any-address, IPv6 sender") << "::"
                                                   << "::1"
                                                   << "::1";
    // Scope ids that read like placeholders.
    QTest::newRow("::1%1") << "::1%1"
                           << "::1"
                           << "::1";
    QTest::newRow("%2") << "::1%2"
                        << "::1"
                        << "::1";
}
