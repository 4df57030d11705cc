// A small SOCKS5 proxy on 127.0.0.1 with a port chosen by the system: no authentication or
// user name and password (RFC 1929), CONNECT to an IPv4 address or a host name, then relays
// bytes both ways. Tests read back every connection it was asked to make.
#pragma once

#include <QByteArray>
#include <QList>
#include <memory>

struct SocksConnect {
    QByteArray host;      // as asked: dotted IPv4 or the host name (socks5h)
    quint16 port = 0;
    QByteArray user;      // empty without authentication
    QByteArray password;
};

class TestSocksProxy {
public:
    TestSocksProxy();   // listening once constructed
    ~TestSocksProxy();  // closes every connection and joins its threads
    TestSocksProxy(const TestSocksProxy &) = delete;
    TestSocksProxy &operator=(const TestSocksProxy &) = delete;

    quint16 port() const;
    QList<SocksConnect> connects() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
