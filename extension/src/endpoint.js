// Where Kestrify listens for downloads; the build step may write another port here for tests.
export const ENDPOINT = 'http://127.0.0.1:8765';
