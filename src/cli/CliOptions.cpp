/*
 * Turns the argument list into options in one left-to-right pass, then checks the rules that span
 * several arguments. Parsing stops at the first bad argument, and ok becomes true only when the
 * whole list has passed, so on failure the options may be half filled. Only a refused checksum, a
 * refused URL or a checksum given with several URLs sets an error text; the other failures leave
 * it empty.
 */
#include "CliOptions.h"
#include "RateArgument.h"

#include "engine/DownloadUrl.h"
#include "engine/EngineSettings.h"
#include "model/ShownUrl.h"

QString cliUsage()
{
    return QStringLiteral("usage: kestrify-get URL... [--dir DIR] [--connections N] [-j N] [--fresh] [--limit-rate RATE] [--proxy URL] [--checksum ALG=HEX] [--events FILE] [--verbose | -q]");
}

CliParse parseCliArguments(const QStringList &arguments)
{
    CliParse parse;
    CliOptions &options = parse.options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // A flag that needs a value but stands last fails its test here and falls through to the
        // '-' branch, which ends in plain usage. The value is taken whatever it looks like: --dir
        // --fresh sets the folder to --fresh.
        if (arg == QLatin1String("--dir") && i + 1 < arguments.size()) {
            options.folder = arguments[++i];
        } else if (arg == QLatin1String("--connections") && i + 1 < arguments.size()) {
            bool ok = false;
            options.connections = arguments[++i].toLongLong(&ok);
            // 0, the default that stands for the user's preference, cannot be asked for
            // explicitly.
            if (!ok || options.connections < 1 || options.connections > 128)
                return parse;
        } else if ((arg == QLatin1String("-j") || arg == QLatin1String("--max-concurrent-downloads")) &&
                   i + 1 < arguments.size()) {
            bool ok = false;
            options.activeDownloads = arguments[++i].toInt(&ok);
            if (!ok || options.activeDownloads < kMinActiveDownloads || options.activeDownloads > kMaxActiveDownloads)
                return parse;
        } else if (arg == QLatin1String("--limit-rate") && i + 1 < arguments.size()) {
            const std::optional<qint64> rate = parseRateArgument(arguments[++i]);
            if (!rate)
                return parse;
            options.limitRate = *rate;
        } else if ((arg == QLatin1String("--checksum") && i + 1 < arguments.size()) ||
                   arg.startsWith(QLatin1String("--checksum="))) {
            // 11 is the length of "--checksum=", so --checksum=ALG=HEX leaves ALG=HEX.
            const QString text = arg == QLatin1String("--checksum") ? arguments[++i] : arg.mid(11);
            const ChecksumParse checksum = parseChecksum(text);
            if (!checksum.checksum) {
                parse.error = QStringLiteral("--checksum: %1")
                                  .arg(checksum.error.isEmpty() ? QStringLiteral("no checksum given") : checksum.error);
                return parse;
            }
            options.checksum = checksum.checksum;
        } else if (arg == QLatin1String("--proxy") && i + 1 < arguments.size()) {
            options.proxy = arguments[++i];
        } else if (arg == QLatin1String("--events") && i + 1 < arguments.size()) {
            options.eventsPath = arguments[++i];
        } else if (arg == QLatin1String("--verbose") || arg == QLatin1String("-v")) {
            options.verbose = true;
        } else if (arg == QLatin1String("--quiet") || arg == QLatin1String("-q")) {
            options.quiet = true;
        } else if (arg == QLatin1String("--fresh")) {
            options.fresh = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return parse;
        } else if (const auto url = downloadUrl(arg)) {
            options.urls.append(*url);
        } else {
            parse.error = QStringLiteral("not an http or https URL: %1").arg(withoutUserInfo(arg));
            return parse;
        }
    }
    if (options.urls.isEmpty() || (options.verbose && options.quiet))
        return parse;
    // Counted after the loop because URLs may follow the flag. The same URL given twice counts as
    // two.
    if (options.checksum && options.urls.size() > 1) {
        parse.error = QStringLiteral("--checksum is the sum of one file, but %1 URLs were given").arg(options.urls.size());
        return parse;
    }
    parse.ok = true;
    return parse;
}
