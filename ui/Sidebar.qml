import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// The fixed column on the left: the brand, the missions, the example, the
// settings and the version.
Rectangle {
    id: root

    required property StudyStore store
    required property StudyView view

    signal createMission()
    signal openSettings()

    color: AtelierPalette.rail
    implicitWidth: 208

    // A borderless button: a symbol and/or a text, dimmed when disabled.
    component PlainButton: AbstractButton {
        id: plain
        property string iconName: ""
        property real iconSize: 12
        property color foreground: AtelierPalette.text
        FocusRing { spread: 3; controlRadius: 5 }
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        opacity: !enabled ? 0.35 : (down ? 0.7 : 1.0)
        Accessible.name: text
        background: null
        contentItem: Row {
            spacing: 6
            AtelierIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: plain.iconName !== ""
                name: plain.iconName
                size: plain.iconSize
                color: plain.foreground
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                visible: plain.text !== ""
                text: plain.text
                font: plain.font
                color: plain.foreground
                textFormat: Text.PlainText
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 0

        PlainLabel {
            Layout.topMargin: 42
            text: "Mirelande"
            font.family: "serif"
            font.pixelSize: 31
            font.letterSpacing: -1.3
            color: AtelierPalette.text
        }
        PlainLabel {
            Layout.topMargin: 3
            text: "ENTRETIENS"
            font.pixelSize: 9
            font.weight: Font.Medium
            font.letterSpacing: 3.1
            color: AtelierPalette.secondary
        }

        RowLayout {
            Layout.topMargin: 44
            Layout.bottomMargin: 12
            Layout.fillWidth: true
            spacing: 0
            PlainLabel {
                text: "MES MISSIONS"
                font.pixelSize: 10
                font.weight: Font.Medium
                font.letterSpacing: 1.2
                color: AtelierPalette.secondary
            }
            Item { Layout.fillWidth: true }
            PlainButton {
                objectName: "createMissionButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                Accessible.name: "Créer une mission"
                ToolTip.visible: hovered
                ToolTip.text: "Créer une mission"
                ToolTip.delay: 600
                enabled: root.view.writableAndIdle
                contentItem: Item {
                    AtelierIcon {
                        anchors.centerIn: parent
                        name: "plus"
                        size: 13
                        color: AtelierPalette.text
                    }
                }
                onClicked: root.createMission()
            }
        }

        ListView {
            id: missionList
            objectName: "missionList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: -8
            leftMargin: 8
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            // Changed in place, so that selecting or renaming a mission
            // keeps the list where it was scrolled.
            model: root.view.missionList

            delegate: AbstractButton {
                id: row
                required property int index
                required property string missionId
                required property string title
                required property string subtitle
                required property bool current

                objectName: "missionRow" + index
                FocusRing { spread: -1; controlRadius: 8 }
                width: missionList.width - missionList.leftMargin
                padding: 12
                enabled: !root.store.busy
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                opacity: !enabled ? 0.35 : (down ? 0.7 : 1.0)
                Accessible.name: title
                Accessible.description: subtitle

                background: Rectangle {
                    radius: 8
                    color: row.current ? AtelierPalette.surface : "transparent"
                    Rectangle {
                        visible: row.current
                        anchors.verticalCenter: parent.verticalCenter
                        x: 0
                        width: 2
                        height: 20
                        radius: 1
                        color: AtelierPalette.text
                    }
                }
                contentItem: Column {
                    spacing: 2
                    PlainLabel {
                        width: parent.width
                        text: row.title
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: AtelierPalette.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    PlainLabel {
                        objectName: "missionSubtitle"
                        width: parent.width
                        text: row.subtitle
                        font.pixelSize: 11
                        color: AtelierPalette.secondary
                        textFormat: Text.PlainText
                    }
                }
                onClicked: root.view.selectProject(missionId)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 13
            Layout.bottomMargin: 24
            spacing: 13

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: AtelierPalette.line
            }
            PlainButton {
                objectName: "exampleButton"
                text: "Découvrir un exemple"
                font.pixelSize: 12
                enabled: root.view.writableAndIdle
                onClicked: root.store.addExample()
            }
            PlainButton {
                objectName: "settingsButton"
                text: "Réglages"
                iconName: "slider.horizontal.3"
                font.pixelSize: 12
                onClicked: root.openSettings()
            }
            Row {
                spacing: 6
                AtelierIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "internaldrive"
                    size: 11
                    color: AtelierPalette.secondary
                }
                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Conservé sur cet ordinateur"
                    font.pixelSize: 10
                    color: AtelierPalette.secondary
                }
            }
            PlainLabel {
                text: "VERSION PILOTE  0.5.1"
                font.pixelSize: 8
                font.weight: Font.Medium
                font.letterSpacing: 1.2
                color: AtelierPalette.secondary
            }
        }
    }
}
