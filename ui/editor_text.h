#pragma once

#include <QObject>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqml.h>

namespace morvane {

// What a multi-line editor holds, character for character. Its `text` shows
// a no-break space as a space and a line separator as a line break; its
// document keeps them. Each paragraph break reads U+2029 (paragraph
// separator).
class EditorText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit EditorText(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE QString of(QQuickTextDocument* document) const;
};

} // namespace morvane
