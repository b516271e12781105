#pragma once

// Work still running on the worker pool when the tests end (a closed tab's welcome
// facts, a stream that was let go) hands its result back to the main thread. Ends
// the pool before the application object and Qt's globals go: new work is refused,
// what runs is waited for while its reports are delivered, and the pool is deleted.
// Returns `status`; a pool that is still busy after a generous limit is a fault of
// the test run, which then ends at once with a failure (going on would tear the
// application down under the running work).
int endWorkerPool(int status);
