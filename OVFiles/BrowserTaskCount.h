#pragma once

// Counts a browser coroutine while its frame lives (see
// FileBrowserModel::runningTasks).
class BrowserTaskCount {
public:
    BrowserTaskCount();
    ~BrowserTaskCount();
    BrowserTaskCount(const BrowserTaskCount&) = delete;
    BrowserTaskCount& operator=(const BrowserTaskCount&) = delete;

    static int running();
};
