pragma Singleton
import QtQuick

// The colours of the application, always dark: seven for everything, and
// one for the actions that remove what the user made.
QtObject {
    readonly property color background: Qt.rgba(17 / 255, 18 / 255, 19 / 255, 1)
    readonly property color rail: Qt.rgba(23 / 255, 24 / 255, 25 / 255, 1)
    readonly property color surface: Qt.rgba(32 / 255, 34 / 255, 36 / 255, 1)
    readonly property color text: Qt.rgba(240 / 255, 239 / 255, 236 / 255, 1)
    readonly property color secondary: Qt.rgba(165 / 255, 167 / 255, 170 / 255, 1)
    readonly property color line: Qt.rgba(55 / 255, 58 / 255, 61 / 255, 1)
    readonly property color valid: Qt.rgba(170 / 255, 195 / 255, 179 / 255, 1)
    // Text of a removal command, fill of its confirmation button (dark text
    // on it reads as well as it reads on the background).
    readonly property color destructive: Qt.rgba(224 / 255, 108 / 255, 96 / 255, 1)
}
