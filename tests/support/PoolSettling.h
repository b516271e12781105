#pragma once

// Work still running on the worker pool when the tests end (a closed tab's welcome
// facts, a stream that was let go) hands its result back to the main thread. Waits
// for it, delivering events, before the application object and Qt's globals go:
// a pool thread that posts into a torn-down application crashes the run after
// every test passed.
void settleWorkerPool();
