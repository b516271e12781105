#pragma once

#include "OVUI/Model/TabEditors.h"

#include <QString>

#include <memory>

// Stands for an editor window with unsaved edits, registered in a tab's registry
// while it lives, for tests of the quit question that need no editor window.
// Closing it leaves the registry, as a window does.
class UnsavedEditorStub final : public OpenEditor {
public:
    explicit UnsavedEditorStub(const std::shared_ptr<TabEditors>& editors,
                               QString path = QStringLiteral("/srv/app.conf"))
        : m_editors(editors), m_path(std::move(path))
    {
        editors->add(m_path, *this);
    }
    ~UnsavedEditorStub() { leave(); }
    UnsavedEditorStub(const UnsavedEditorStub&) = delete;
    UnsavedEditorStub& operator=(const UnsavedEditorStub&) = delete;

    bool hasUnsavedEdits() const override { return true; }
    void bringForward() override {}
    std::optional<UnsavedText> unsavedText() const override
    {
        return UnsavedText{QStringLiteral("stub"), m_path, QByteArrayLiteral("unsaved\n")};
    }
    void closeWithoutAsking() override
    {
        closed = true;
        leave();
    }

    bool closed = false;

private:
    void leave()
    {
        if (const std::shared_ptr<TabEditors> editors = m_editors.lock())
            editors->remove(m_path, *this);
    }

    std::weak_ptr<TabEditors> m_editors;
    QString m_path;
};
