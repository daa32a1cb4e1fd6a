import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// "Restitution": what the export will hold — only the validated findings,
// interview by interview, with their quoted sources.
Item {
    id: root

    required property StudyStore store
    required property StudyView view

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Top bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 24
            spacing: 10

            PlainLabel {
                objectName: "reportSummary"
                text: root.view.reportSummary
                color: AtelierPalette.secondary
                font.pixelSize: 12
            }
            Item {
                Layout.fillWidth: true
            }
            AtelierButton {
                objectName: "copyReportButton"
                text: "Copier"
                compact: true
                enabled: root.view.verifiedCount > 0
                onClicked: root.store.copyReport()
            }
            AtelierButton {
                objectName: "exportReportButton"
                text: "Exporter .md"
                compact: true
                primary: true
                enabled: root.view.verifiedCount > 0
                onClicked: root.store.exportReport()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AtelierPalette.line
        }

        // The document.
        Flickable {
            id: documentScroll
            objectName: "reportDocument"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: documentColumn.implicitHeight + 36 + 30
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: documentColumn
                x: 36
                y: 36
                width: Math.min(760, documentScroll.width - 72)
                spacing: 22

                RowLayout {
                    spacing: 14
                    PlainLabel {
                        text: "Restitution"
                        color: AtelierPalette.text
                        font.family: "serif"
                        font.pixelSize: 35
                        Layout.alignment: Qt.AlignBaseline
                    }
                    PlainLabel {
                        objectName: "reportCounter"
                        text: root.view.reportCounter
                        color: AtelierPalette.secondary
                        font.family: "monospace"
                        font.pixelSize: 10
                        Layout.alignment: Qt.AlignBaseline
                    }
                }

                PlainLabel {
                    objectName: "reportObjective"
                    Layout.fillWidth: true
                    text: root.view.missionObjective
                    color: AtelierPalette.secondary
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                }

                PlainLabel {
                    objectName: "reportExampleNote"
                    visible: root.view.missionIsExample
                    text: "Exemple fictif. Aucun entretien client réel."
                    color: AtelierPalette.secondary
                    font.pixelSize: 10
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: AtelierPalette.line
                }

                // Nothing validated yet.
                ColumnLayout {
                    objectName: "reportEmptyState"
                    visible: root.view.verifiedCount === 0
                    Layout.fillWidth: true
                    spacing: 22

                    PlainLabel {
                        Layout.fillWidth: true
                        Layout.topMargin: 30
                        text: "Votre restitution commence\npar un constat vérifié."
                        color: AtelierPalette.text
                        font.family: "serif"
                        font.pixelSize: 26
                        wrapMode: Text.Wrap
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: "Revenez à l’entretien, réécoutez une source et validez le constat correspondant. Les propositions seules ne sont jamais exportées."
                        color: AtelierPalette.secondary
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                    AtelierButton {
                        objectName: "verifyFindingsButton"
                        text: "Vérifier les constats"
                        onClicked: root.store.screen = "entretiens"
                    }
                }

                // One block per validated finding, interview by interview.
                Repeater {
                    model: root.view.verifiedCount === 0 ? [] : root.view.reportBlocks
                    delegate: Item {
                        id: block
                        objectName: "reportBlock"
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: blockColumn.implicitHeight + 24

                        ColumnLayout {
                            id: blockColumn
                            y: 12
                            width: block.width
                            spacing: 12

                            PlainLabel {
                                objectName: "reportBlockHeading"
                                Layout.fillWidth: true
                                text: block.modelData.heading
                                color: AtelierPalette.secondary
                                font.pixelSize: 10
                                wrapMode: Text.Wrap
                            }
                            PlainLabel {
                                objectName: "reportBlockTitle"
                                Layout.fillWidth: true
                                text: block.modelData.title
                                color: AtelierPalette.text
                                font.family: "serif"
                                font.pixelSize: 23
                                font.weight: Font.Medium
                                wrapMode: Text.Wrap
                            }
                            SelectableText {
                                objectName: "reportBlockObservation"
                                Layout.fillWidth: true
                                plainText: block.modelData.observation
                                lineSpacing: 5
                                font.pixelSize: 14
                            }
                            PlainLabel {
                                objectName: "reportBlockQuestion"
                                visible: block.modelData.question !== ""
                                Layout.fillWidth: true
                                text: "À approfondir : " + block.modelData.question
                                color: AtelierPalette.secondary
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }
                            Repeater {
                                model: block.modelData.quotes
                                delegate: SelectableText {
                                    objectName: "reportBlockQuote"
                                    required property string modelData
                                    Layout.fillWidth: true
                                    plainText: modelData
                                    lineSpacing: 4
                                    color: AtelierPalette.secondary
                                    font.pixelSize: 13
                                    font.italic: true
                                }
                            }
                        }

                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 1
                            color: AtelierPalette.line
                        }
                    }
                }

                PlainLabel {
                    objectName: "reportClosingNote"
                    Layout.fillWidth: true
                    text: "Périmètre : les entretiens cités. Les interprétations restent sous la responsabilité du consultant. Les fichiers audio ne sont pas inclus dans l’export."
                    color: AtelierPalette.text
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
