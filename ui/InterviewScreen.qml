import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// The body of a mission with a current interview: a header row (interview
// menu with the removal of the interview, rename pencil, duration), then either the panel that offers the
// transcription or the passages beside the findings.
Item {
    id: root

    required property StudyStore store
    required property StudyView view

    signal editInterview()
    signal removeInterview()
    signal editSegment(string segmentId)
    signal editFinding(string findingId)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header row.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            spacing: 8

            AbstractButton {
                id: interviewMenuButton
                objectName: "interviewMenuButton"
                FocusRing { spread: 2; controlRadius: 5 }
                text: root.view.interviewTitle
                enabled: !root.store.busy
                Layout.maximumWidth: 430
                implicitWidth: menuLabel.implicitWidth
                implicitHeight: menuLabel.implicitHeight + 8
                opacity: enabled ? (pressed ? 0.7 : 1.0) : 0.35
                Accessible.name: text
                onClicked: interviewMenu.open()

                contentItem: RowLayout {
                    id: menuLabel
                    spacing: 6
                    PlainLabel {
                        Layout.fillWidth: true
                        text: interviewMenuButton.text
                        color: AtelierPalette.text
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        // A small chevron that shows the title opens a menu.
                        text: "▾"
                        color: AtelierPalette.secondary
                        font.pixelSize: 12
                        Layout.alignment: Qt.AlignVCenter
                    }
                }

                // The titles as the menu shows them, never drawn: their
                // widest gives the menu's width.
                Column {
                    id: titleWidths
                    opacity: 0
                    height: 0
                    Repeater {
                        model: root.view.interviews
                        delegate: PlainLabel {
                            required property var modelData
                            text: modelData.title
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                    }
                }

                Menu {
                    id: interviewMenu
                    objectName: "interviewMenu"
                    y: interviewMenuButton.height + 4
                    padding: 4
                    // As wide as the longest title, within 240 and 430 + margins.
                    width: Math.max(240, Math.min(430, Math.ceil(titleWidths.implicitWidth)) + 28)

                    background: Rectangle {
                        implicitWidth: 240
                        color: AtelierPalette.surface
                        border.color: AtelierPalette.line
                        border.width: 1
                        radius: 7
                    }

                    Instantiator {
                        model: root.view.interviews
                        delegate: MenuItem {
                            id: entry
                            required property var modelData
                            objectName: "interviewMenuEntry"
                            text: modelData.title
                            implicitHeight: 30
                            onTriggered: root.view.selectInterview(entry.modelData.id)
                            contentItem: PlainLabel {
                                leftPadding: 10
                                rightPadding: 10
                                text: entry.text
                                color: AtelierPalette.text
                                font.pixelSize: 13
                                font.weight: entry.modelData.current ? Font.DemiBold : Font.Normal
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 5
                                color: entry.highlighted ? AtelierPalette.line : "transparent"
                            }
                        }
                        onObjectAdded: (index, object) => interviewMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => interviewMenu.removeItem(object)
                    }

                    MenuSeparator {
                        contentItem: Rectangle {
                            implicitHeight: 1
                            color: AtelierPalette.line
                        }
                    }
                    MenuItem {
                        id: removeEntry
                        objectName: "removeInterviewEntry"
                        text: "Retirer l’entretien…"
                        enabled: root.view.writableAndIdle
                        implicitHeight: 30
                        onTriggered: root.removeInterview()
                        contentItem: PlainLabel {
                            leftPadding: 10
                            rightPadding: 10
                            text: removeEntry.text
                            color: AtelierPalette.destructive
                            opacity: removeEntry.enabled ? 1 : 0.35
                            font.pixelSize: 13
                            textFormat: Text.PlainText
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 5
                            color: removeEntry.highlighted ? AtelierPalette.line : "transparent"
                        }
                    }
                }
            }

            AbstractButton {
                id: renameButton
                objectName: "renameInterviewButton"
                FocusRing { spread: 1; controlRadius: 5 }
                text: "Renommer l’entretien"
                enabled: !root.store.busy
                implicitWidth: 22
                implicitHeight: 22
                opacity: enabled ? (pressed ? 0.7 : 1.0) : 0.35
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Renommer l’entretien et le participant"
                Accessible.name: text
                onClicked: root.editInterview()
                contentItem: Item {
                    AtelierIcon {
                        anchors.centerIn: parent
                        name: "pencil"
                        size: 11
                        color: AtelierPalette.secondary
                    }
                }
            }

            Item {
                Layout.fillWidth: true
            }

            PlainLabel {
                objectName: "interviewDuration"
                text: root.view.durationText
                color: AtelierPalette.secondary
                font.family: "monospace"
                font.pixelSize: 11
            }
        }

        // Body.
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.view.segmentCount === 0 ? untranscribedPanel : splitPanes
        }
    }

    Component {
        id: untranscribedPanel

        Item {
            objectName: "untranscribedPanel"

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 40
                spacing: 18

                PlainLabel {
                    objectName: "untranscribedTitle"
                    text: root.store.busy ? "L’entretien prend forme." : "Votre audio est conservé."
                    color: AtelierPalette.text
                    font.family: "serif"
                    font.pixelSize: 32
                }

                PlainLabel {
                    objectName: "untranscribedParagraph"
                    Layout.maximumWidth: 450
                    Layout.fillWidth: true
                    text: root.store.busy
                        ? "La transcription est préparée sur cet ordinateur. Aucun fichier n’est envoyé à un service d’IA."
                        : "Lancez la transcription pour retrouver les passages et préparer vos constats."
                    color: AtelierPalette.secondary
                    font.pixelSize: 14
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 14 * 1.2 + 5
                    wrapMode: Text.Wrap
                }

                PlainLabel {
                    objectName: "interviewNote"
                    visible: root.view.note !== ""
                    Layout.fillWidth: true
                    text: root.view.note
                    color: AtelierPalette.secondary
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                }

                Flickable {
                    id: transcriptScroll
                    objectName: "transcriptScroll"
                    visible: root.view.transcript !== ""
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(200, transcriptText.implicitHeight)
                    contentHeight: transcriptText.implicitHeight
                    contentWidth: width
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    TextEdit {
                        id: transcriptText
                        objectName: "transcriptText"
                        width: transcriptScroll.width - 12
                        text: root.view.transcript
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        color: AtelierPalette.text
                        selectionColor: AtelierPalette.line
                        selectedTextColor: AtelierPalette.text
                        font.pixelSize: 13
                    }
                }

                AtelierButton {
                    objectName: "transcribeButton"
                    visible: !root.store.busy
                    text: "Transcrire l’entretien"
                    primary: true
                    onClicked: root.store.retryTranscription()
                }

                Item {
                    Layout.fillHeight: true
                }
            }
        }
    }

    Component {
        id: splitPanes

        SplitView {
            objectName: "interviewSplit"
            orientation: Qt.Horizontal

            handle: Rectangle {
                implicitWidth: 1
                color: AtelierPalette.line
            }

            SourcePane {
                SplitView.minimumWidth: 310
                SplitView.preferredWidth: 430
                store: root.store
                view: root.view
                onEditSegment: segmentId => root.editSegment(segmentId)
                onEditFinding: findingId => root.editFinding(findingId)
            }

            FindingsPane {
                SplitView.minimumWidth: 320
                SplitView.preferredWidth: 430
                SplitView.fillWidth: true
                store: root.store
                view: root.view
                onEditFinding: findingId => root.editFinding(findingId)
            }
        }
    }
}
