// What a signed link that expired answers, and the page a fresh one comes from.
#pragma once

#include "http/HeaderList.h"

#include <QString>
#include <QUrl>

bool refusesExpiredLink(int status);  // 403, 404, 410
// The page a link was taken from (its Referer, when it is an http or https address).
QUrl sourcePageOf(const HeaderList &headers);
