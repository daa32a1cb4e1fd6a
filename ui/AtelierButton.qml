import QtQuick
import QtQuick.Controls.Basic
import Morvane.Ui

// The application's one button style: a light filled button when `primary`,
// a dark outlined one otherwise; `compact` gives smaller type and padding;
// `destructive` fills it with the removal colour (a confirmation that
// removes something).
Button {
    id: control

    property bool primary: false
    property bool compact: false
    property bool destructive: false
    // A symbol drawn before the text (AtelierIcon names), or none.
    property string iconName: ""

    readonly property color foreground: primary || destructive ? AtelierPalette.background : AtelierPalette.text

    font.pixelSize: compact ? 12 : 13
    font.weight: Font.Medium
    leftPadding: compact ? 11 : 16
    rightPadding: compact ? 11 : 16
    topPadding: compact ? 8 : 11
    bottomPadding: compact ? 8 : 11
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    opacity: !enabled ? 0.35 : (down ? 0.7 : 1.0)

    // Return and Enter press the focused button, as Space does; a sheet's
    // Return then never saves while "Annuler" has the focus.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    Accessible.name: text

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Row {
            id: label
            anchors.centerIn: parent
            spacing: 6

            AtelierIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: control.font.pixelSize - 2
                color: control.foreground
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.foreground
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        radius: 7
        color: control.destructive ? AtelierPalette.destructive
                                   : control.primary ? AtelierPalette.text : AtelierPalette.surface
        border.width: 1
        border.color: control.primary || control.destructive ? "transparent" : AtelierPalette.line
    }

    FocusRing {}
}
