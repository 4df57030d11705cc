// Redirect following: which answers redirect, and where requests may go.
#pragma once

#include <QUrl>

bool isHttpScheme(const QUrl &url);
bool isRedirect(int status);
