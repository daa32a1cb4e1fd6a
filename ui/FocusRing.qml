import QtQuick
import Morvane.Ui

// The keyboard focus mark of a control: a light rounded outline around its
// parent while the control has focus from the keyboard (`visualFocus` of a
// control; `activeFocus` of a text field, which only the keyboard or a click
// into it can give). Place it as the last child of the control, or of the
// frame drawn around it.
Rectangle {
    id: ring

    // The control whose focus is shown; the parent by default.
    property Item control: parent
    // Outward distance from the control's edges (negative: inside them, for
    // rows of a clipped list).
    property real spread: 3
    // The control's own corner radius; the ring follows it at its distance.
    property real controlRadius: 7

    readonly property bool shown: control !== null
                                  && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)

    objectName: "focusRing"
    x: -spread
    y: -spread
    width: parent ? parent.width + 2 * spread : 0
    height: parent ? parent.height + 2 * spread : 0
    z: 100
    visible: shown
    radius: Math.max(0, controlRadius + spread)
    color: "transparent"
    border.width: 2
    border.color: AtelierPalette.text
}
