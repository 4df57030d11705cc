// What changed of a job that the download list keeps. The job and the manager name each change
// as they make it; the list records it in the order named (JobPersistence).
#pragma once

enum class JobChange {
    status,       // status and error message; at the end also the finish time and what is forgotten then
    plan,         // the chunk ranges: a new plan, a split, a plan dropped
    size,         // the file's length, or whether it is known
    naming,       // what the probe settled: name, destination, size, version, final URL, the sum it states, no probe awaited
    validator,    // the version of the file the bytes are of
    finalUrl,     // where the redirects ended, or that requests go to the download's own URL again
    partialFile,  // the partial file's name and identity
    progress,     // bytes counted (or forgotten): synced, then recorded, at the next round
};
