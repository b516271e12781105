#pragma once

#include <QCoroTask>
#include <QString>

// What a file browser asks of the outline that shows it: bring a remote path into
// view (listing the folders on the way) and highlight it, or drop the highlight.
class FileRevealing {
public:
    virtual ~FileRevealing() = default;
    virtual QCoro::Task<void> reveal(QString path, QString root) = 0;
    virtual void clearRevealed() = 0;
};
