// Renders each kind of engine event into its line; the texts are fixed, only the fields vary.
#include "EventLogLine.h"

#include "RetryPolicy.h"

namespace {
// Gives the lines that print rangeSupport the same two words.
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

// Picks the text by kind and fills it from the fields that kind uses; the others keep their
// defaults and are not printed. An arg() call replaces the lowest-numbered marker left, so
// arguments must follow the numbers in the text, not the order of the struct's fields.
QString eventLogLine(const EngineEvent &e)
{
    // The switch has no default, so a compiler that checks enum switches can point out a kind that
    // was added without a line.
    switch (e.kind) {
    // The name is a URL here. A single arg() puts it in and nothing is substituted after it, so
    // escapes such as %20 stay as they are.
    case EngineEvent::metadataFetching:
        return QStringLiteral("🔍 Fetching metadata for: %1").arg(e.name);
    case EngineEvent::metadataAnswered:
        return QStringLiteral("📊 Metadata response: %1").arg(e.status);
    // The number goes in first, then both strings in one arg() call, which does not look for
    // markers inside the strings it has just inserted.
    case EngineEvent::metadataSize:
        return QStringLiteral("📊 Size: %1, Accept-Ranges: %2, Range support: %3").arg(e.bytes).arg(e.other, boolText(e.rangeSupport));
    case EngineEvent::metadataFailed:
        return QStringLiteral("⚠️ Metadata fetch failed: %1").arg(e.message);
    case EngineEvent::rangeTestFailed:
        return QStringLiteral("⚠️ Range test also failed");
    // Status 206 with rangeSupport set prints "Range test: status=206, supports=true".
    case EngineEvent::rangeTestAnswered:
        return QStringLiteral("📊 Range test: status=%1, supports=%2").arg(e.status).arg(boolText(e.rangeSupport));
    // Zero and negative limits both read "none"; 1048576 reads "1048576 bytes/s".
    case EngineEvent::speedLimitSet:
        return e.bytes > 0 ? QStringLiteral("🐢 Speed limit: %1 bytes/s").arg(e.bytes) : QStringLiteral("🐢 Speed limit: none");
    case EngineEvent::downloadAsked:
        return QStringLiteral("🚀 Starting download for: %1").arg(e.name);
    case EngineEvent::headersDropped:
        return QStringLiteral("🛡️ Headers the transfer sets itself were dropped: %1").arg(e.other);
    // Printed as it comes, so whoever reports the event must already have taken the credentials
    // out of the URL.
    case EngineEvent::proxyUsed:
        return QStringLiteral("🌐 Using proxy: %1").arg(e.name);
    case EngineEvent::notKept:
        return QStringLiteral("❌ Download not kept, the download list could not be written: %1").arg(e.name);
    case EngineEvent::fileProbed:
        return QStringLiteral("📦 File: %1, Size: %2 bytes, Range support: %3").arg(e.name).arg(e.bytes).arg(boolText(e.rangeSupport));
    // The algorithm is in `other` and comes first in the text, so the arguments are the reverse of
    // nameTaken's.
    case EngineEvent::checksumStated:
        return QStringLiteral("🔐 The server states the %1 of %2").arg(e.other, e.name);
    // `name` is what was asked for and `other` what is used; swapping them would turn the meaning
    // round. One arg() call for both keeps a percent sign in the first name from being read as a
    // marker.
    case EngineEvent::nameTaken:
        return QStringLiteral("📝 %1 is taken, saving as %2").arg(e.name, e.other);
    case EngineEvent::completedRemoved:
        return QStringLiteral("🧹 Removed completed download from the list: %1").arg(e.name);
    case EngineEvent::missingFileRemoved:
        return QStringLiteral("🧹 Removed download whose file is gone: %1").arg(e.name);
    case EngineEvent::continuingWithNewLink:
        return QStringLiteral("🔗 Continuing %1 with a new link").arg(e.name);
    case EngineEvent::newLinkRefused:
        return QStringLiteral("⚠️ New link refused for %1: %2").arg(e.name, e.message);
    case EngineEvent::folderUnusable:
        return QStringLiteral("❌ Download folder unusable: %1").arg(e.message);
    // The message is the whole sentence; only the mark is added, so it must make sense by itself.
    case EngineEvent::spaceShort:
        return QStringLiteral("❌ %1").arg(e.message);
    case EngineEvent::partialNotOurs:
        return QStringLiteral("⚠️ %1 is not the file this download made; left alone, writing %2 instead").arg(e.name, e.other);
    case EngineEvent::reserveFailed:
        return QStringLiteral("❌ Error reserving space: %1").arg(e.message);
    case EngineEvent::partialReplaced:
        return QStringLiteral("⚠️ The partial file of %1 was replaced; starting again in a new file").arg(e.name);
    case EngineEvent::refused:
        return QStringLiteral("❌ Download refused: %1").arg(e.message);
    // Fixed text that names the host itself, since the event carries none. A second host treated
    // this way would need a field to tell them apart.
    case EngineEvent::oneConnectionHost:
        return QStringLiteral("🔥 MediaFire detected - using single-threaded download");
    case EngineEvent::resumingFromData:
        return QStringLiteral("♻️ Resuming from saved data: %1 bytes").arg(e.bytes);
    case EngineEvent::singleStarted:
        return QStringLiteral("⬇️ Starting simple download for: %1").arg(e.name);
    case EngineEvent::segmentedStarted:
        return QStringLiteral("⚡ Starting multi-threaded download with %1 connections").arg(e.count);
    // Both ends belong to the range: bytes 200 and endByte 299 print "bytes 200-299", which is 100
    // bytes.
    case EngineEvent::chunkStarted:
        return QStringLiteral("📥 Starting chunk %1: bytes %2-%3").arg(e.chunk).arg(e.bytes).arg(e.endByte);
    case EngineEvent::paused:
        return QStringLiteral("⏸️ Download paused: %1").arg(e.name);
    case EngineEvent::resumeDataSaved:
        return QStringLiteral("💾 Saved resume data: %1 bytes").arg(e.bytes);
    // Reads as a success because a pause that cancels its task is expected; cancelledUnexpectedly
    // is the line for the other case.
    case EngineEvent::cancelledForPause:
        return QStringLiteral("✅ Task cancelled for pause (expected)");
    case EngineEvent::chunksSuspended:
        return QStringLiteral("⏸️ Suspended %1 chunk tasks").arg(e.count);
    case EngineEvent::resumed:
        return QStringLiteral("▶️ Resuming download: %1").arg(e.name);
    case EngineEvent::chunksResumed:
        return QStringLiteral("♻️ Resumed %1 suspended chunk tasks").arg(e.count);
    case EngineEvent::cancelled:
        return QStringLiteral("❌ Download cancelled: %1").arg(e.name);
    case EngineEvent::listNotUsed:
        return QStringLiteral("❌ Download list not used: %1").arg(e.message);
    case EngineEvent::listNotSaved:
        return QStringLiteral("❌ Download list not saved: %1").arg(e.message);
    // `name` holds the entry's id here, not a file name.
    case EngineEvent::listEntrySkipped:
        return QStringLiteral("⚠️ Download list entry %1 skipped: %2").arg(e.name, e.message);
    case EngineEvent::orphanRemoved:
        return QStringLiteral("🧹 Removed a file no download owns: %1").arg(e.name);
    case EngineEvent::continuing:
        return QStringLiteral("♻️ Continuing %1 from %2 bytes").arg(e.name).arg(e.bytes);
    case EngineEvent::taskFailed:
        return QStringLiteral("❌ Download task failed: %1").arg(e.message);
    case EngineEvent::changedOnServer:
        return QStringLiteral("🔄 %1 changed on the server, starting over").arg(e.name);
    // `bytes` is the first byte of the new chunk: chunk 0 split at 500 with nextChunk 4 prints
    // "Chunk 0 split at byte 500, chunk 4 takes the rest", so chunk 0 now ends at 499.
    case EngineEvent::chunkSplit:
        return QStringLiteral("🔀 Chunk %1 split at byte %2, chunk %3 takes the rest").arg(e.chunk).arg(e.bytes).arg(e.nextChunk);
    case EngineEvent::slowChunkHandedOn:
        return QStringLiteral("🐢 Chunk %1 is far slower than the others, a new connection takes its rest").arg(e.chunk);
    // A negative chunk means the single connection, which has no index to print. Chunk 0 is a real
    // chunk and takes the second text, so the test must stay below zero.
    case EngineEvent::stalledConnectionReplaced:
        if (e.chunk < 0)
            return QStringLiteral("🔌 %1 received nothing for %2 s while its host sent, asking the rest again on another connection")
                .arg(e.name)
                .arg(e.seconds);
        return QStringLiteral("🔌 Chunk %1 of %2 received nothing for %3 s while its host sent, asking its rest again on another connection")
            .arg(e.chunk)
            .arg(e.name)
            .arg(e.seconds);
    // The refusal concerns one chunk's request, so the line gives its index beside the HTTP
    // status.
    case EngineEvent::resolvedUrlRefused:
        return QStringLiteral("↩️ Resolved URL refused (HTTP %1), chunk %2 asks the original URL").arg(e.status).arg(e.chunk);
    // The wait and the attempt are worded by retryingText from the retry policy; this adds the
    // reason. The chunk is not printed, so a retried chunk and a retried single transfer read
    // alike.
    case EngineEvent::retrying:
        return QStringLiteral("🔁 %1 after: %2").arg(retryingText(e.seconds, e.attempt), e.message);
    case EngineEvent::moveFailed:
        return QStringLiteral("❌ Error moving file: %1").arg(e.message);
    case EngineEvent::chunkCompleted:
        return QStringLiteral("✅ Chunk %1 completed").arg(e.chunk);
    // Marks the step between the last chunk and the finished file; a combineFailed line may still
    // follow.
    case EngineEvent::allChunksComplete:
        return QStringLiteral("🎉 All chunks complete, combining...");
    case EngineEvent::combineFailed:
        return QStringLiteral("❌ Error combining chunks: %1").arg(e.message);
    // As in the other checksum lines, `other` is the algorithm and `name` the file: "Verifying
    // SHA-256 of a.iso" when `other` is "SHA-256".
    case EngineEvent::verifying:
        return QStringLiteral("🔎 Verifying %1 of %2").arg(e.other, e.name);
    case EngineEvent::checksumVerified:
        return QStringLiteral("✅ %1 verified: %2").arg(e.other, e.name);
    // The message already holds the expected and the actual sum, so the line only adds the file's
    // name after it.
    case EngineEvent::checksumMismatch:
        return QStringLiteral("❌ %1: %2").arg(e.message, e.name);
    case EngineEvent::checksumOfAnotherVersion:
        return QStringLiteral("⚠️ The server's %1 is of an earlier version of %2; it is not verified").arg(e.other, e.name);
    case EngineEvent::cancelledUnexpectedly:
        return QStringLiteral("⚠️ Download task cancelled unexpectedly: %1").arg(e.name);
    case EngineEvent::rangesIgnored:
        return QStringLiteral("↩️ Server ignores byte ranges, using one connection: %1").arg(e.name);
    case EngineEvent::rangeRefused:
        return QStringLiteral("↩️ Server refused the byte range, starting over: %1").arg(e.name);
    case EngineEvent::completed:
        return QStringLiteral("✅ Download completed: %1").arg(e.name);
    }
    // Reached only when `kind` holds a value that is none of the enumerators; the line is then
    // empty.
    return {};
}
