// Header values every request of the engine carries.
#pragma once

// The User-Agent of every request the engine sends.
inline constexpr const char *kBrowserIdentification =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";
