import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// The top of a mission: its eyebrow, title and question, the import button,
// the mission menu and the two section tabs.
Item {
    id: root

    required property StudyStore store
    required property StudyView view

    signal editMission()
    signal removeMission()

    implicitHeight: content.implicitHeight

    // A section of the mission: its title and count, underlined when shown.
    component SectionTab: AbstractButton {
        id: tab
        property string tabId
        property int count
        readonly property bool selected: root.store.screen === tabId
        FocusRing { spread: 2; controlRadius: 4 }

        topPadding: 7
        bottomPadding: 7
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        opacity: down ? 0.7 : 1.0
        Accessible.name: text
        Accessible.role: Accessible.PageTab
        background: Item {
            Rectangle {
                visible: tab.selected
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 2
                color: AtelierPalette.text
            }
        }
        contentItem: RowLayout {
            spacing: 6
            PlainLabel {
                Layout.alignment: Qt.AlignBaseline
                text: tab.text
                font.pixelSize: 12
                font.weight: tab.selected ? Font.DemiBold : Font.Normal
                color: tab.selected ? AtelierPalette.text : AtelierPalette.secondary
            }
            PlainLabel {
                objectName: "count"
                Layout.alignment: Qt.AlignBaseline
                text: tab.count
                font.family: "monospace"
                font.pixelSize: 10
                color: AtelierPalette.secondary
            }
        }
        onClicked: root.store.screen = tabId
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        spacing: 16

        RowLayout {
            Layout.topMargin: 35
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 7

                PlainLabel {
                    objectName: "missionEyebrow"
                    text: root.view.missionIsExample ? "MISSION DE DÉMONSTRATION · FICTIVE" : "ESPACE DE RECHERCHE"
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    font.letterSpacing: 1.5
                    color: AtelierPalette.secondary
                }
                PlainLabel {
                    objectName: "missionTitle"
                    Layout.fillWidth: true
                    text: root.view.missionTitle
                    font.family: "serif"
                    font.pixelSize: 30
                    font.letterSpacing: -0.6
                    color: AtelierPalette.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
                TextEdit {
                    objectName: "missionObjective"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.view.missionObjective
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 12
                    color: AtelierPalette.secondary
                    selectionColor: AtelierPalette.line
                    selectedTextColor: AtelierPalette.text
                }
                PlainLabel {
                    visible: root.view.missionIsExample
                    text: "Voix synthétique et constats préparés pour l’exemple."
                    font.pixelSize: 11
                    color: AtelierPalette.secondary
                }
            }

            AtelierButton {
                objectName: "addInterviewButton"
                Layout.alignment: Qt.AlignTop
                text: "Ajouter un entretien"
                primary: true
                enabled: root.view.writableAndIdle
                onClicked: root.store.importAudio()
            }

            AbstractButton {
                id: menuButton
                objectName: "missionMenuButton"
                FocusRing { spread: 1; controlRadius: 5 }
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: (42 - 30) / 2
                implicitWidth: 28
                implicitHeight: 30
                enabled: !root.store.busy
                hoverEnabled: true
                opacity: !enabled ? 0.35 : (down || missionMenu.visible ? 0.7 : 1.0)
                Accessible.name: "Actions de la mission"
                background: null
                contentItem: Item {
                    AtelierIcon {
                        anchors.centerIn: parent
                        name: "ellipsis"
                        size: 15
                        color: AtelierPalette.text
                    }
                }
                onClicked: missionMenu.visible ? missionMenu.close() : missionMenu.open()

                Menu {
                    id: missionMenu
                    objectName: "missionMenu"
                    y: menuButton.height + 4
                    x: menuButton.width - width
                    padding: 5

                    background: Rectangle {
                        implicitWidth: 240
                        radius: 8
                        color: AtelierPalette.surface
                        border.width: 1
                        border.color: AtelierPalette.line
                    }

                    delegate: MenuItem {
                        id: entry
                        implicitHeight: 30
                        leftPadding: 12
                        rightPadding: 12
                        objectName: text
                        contentItem: PlainLabel {
                            text: entry.text
                            font.pixelSize: 13
                            // Removal reads in the removal colour.
                            color: entry.action && entry.action.destructive === true ? AtelierPalette.destructive
                                                                                     : AtelierPalette.text
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 5
                            color: entry.highlighted ? AtelierPalette.line : "transparent"
                        }
                    }

                    Action {
                        text: "Modifier la mission"
                        onTriggered: root.editMission()
                    }
                    Action {
                        text: "Ouvrir la bibliothèque locale"
                        onTriggered: root.store.openLibraryFolder()
                    }
                    MenuSeparator {
                        contentItem: Rectangle {
                            implicitHeight: 1
                            color: AtelierPalette.line
                        }
                    }
                    Action {
                        readonly property bool destructive: true
                        text: "Retirer la mission…"
                        onTriggered: root.removeMission()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 25

            SectionTab {
                objectName: "interviewsTab"
                text: "Entretiens"
                tabId: "entretiens"
                count: root.view.interviewCount
            }
            SectionTab {
                objectName: "reportTab"
                text: "Restitution"
                tabId: "restitution"
                count: root.view.verifiedCount
            }
            Item { Layout.fillWidth: true }
            PlainLabel {
                objectName: "draftCount"
                visible: root.view.draftCount >= 1
                text: root.view.draftCount + " à vérifier"
                font.pixelSize: 11
                color: AtelierPalette.secondary
            }
        }
    }

    // Under the tabs, so that the selected tab's bar covers it.
    Rectangle {
        z: -1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: AtelierPalette.line
    }
}
