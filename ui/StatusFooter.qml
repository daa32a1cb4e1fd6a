import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// The bar at the bottom of the main column: the running job with its
// progress and "Annuler", or the last notice, or the reassuring default.
Rectangle {
    id: root

    required property StudyStore store
    required property StudyView view

    readonly property bool hasFraction: store.busy && store.progressFraction !== undefined
                                        && store.progressFraction !== null
    readonly property bool hasNotice: store.notice !== ""

    color: AtelierPalette.rail
    implicitHeight: edge.height + row.implicitHeight + 24

    Rectangle {
        id: edge
        objectName: "footerLine"
        visible: !root.hasFraction
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: root.hasFraction ? bar.height : 1
        color: AtelierPalette.line
    }

    ProgressBar {
        id: bar
        objectName: "footerProgress"
        visible: root.hasFraction
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 3
        from: 0
        to: 1
        value: root.hasFraction ? root.store.progressFraction : 0
        Accessible.name: root.store.progress
        background: Rectangle {
            implicitHeight: 3
            color: AtelierPalette.line
        }
        contentItem: Item {
            implicitHeight: 3
            Rectangle {
                width: bar.visualPosition * parent.width
                height: parent.height
                color: AtelierPalette.text
            }
        }
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: edge.bottom
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 12
        spacing: 10

        BusyIndicator {
            objectName: "footerSpinner"
            visible: root.store.busy
            running: visible
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            padding: 0
            palette.dark: AtelierPalette.secondary
        }
        PlainLabel {
            objectName: "footerText"
            Layout.fillWidth: true
            // As tall as the close button, so the bar keeps its height.
            Layout.preferredHeight: 20
            verticalAlignment: Text.AlignVCenter
            text: root.store.busy ? root.store.progress
                                  : (root.hasNotice ? root.store.notice
                                                    : "Votre travail reste sur cet ordinateur. Les constats sont validés par vous.")
            font.pixelSize: 11
            color: AtelierPalette.secondary
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
        AbstractButton {
            id: cancelButton
            objectName: "footerCancel"
            FocusRing { spread: 2; controlRadius: 4 }
            visible: root.store.busy
            text: "Annuler"
            hoverEnabled: true
            opacity: down ? 0.7 : 1.0
            Accessible.name: text
            background: null
            contentItem: PlainLabel {
                text: cancelButton.text
                font.pixelSize: 11
                color: AtelierPalette.text
            }
            onClicked: root.store.cancel()
        }
        AbstractButton {
            objectName: "footerClose"
            FocusRing { spread: 0; controlRadius: 4 }
            visible: !root.store.busy && root.hasNotice
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            hoverEnabled: true
            opacity: down ? 0.7 : 1.0
            Accessible.name: "Fermer le message"
            background: null
            contentItem: Item {
                AtelierIcon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 10
                    color: AtelierPalette.secondary
                }
            }
            onClicked: root.store.notice = ""
        }
    }
}
