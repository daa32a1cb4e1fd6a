import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// "VOS CONSTATS": the preparation button and the findings of the interview,
// each card with its status, its cited passages to re-listen to and its
// actions.
Rectangle {
    id: root

    required property StudyStore store
    required property StudyView view

    signal editFinding(string findingId)

    color: Qt.rgba(AtelierPalette.rail.r, AtelierPalette.rail.g, AtelierPalette.rail.b, 0.5)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 12

            PlainLabel {
                text: "VOS CONSTATS"
                color: AtelierPalette.secondary
                font.pixelSize: 9
                font.weight: Font.Medium
                font.letterSpacing: 1.5
            }
            Item {
                Layout.fillWidth: true
            }
            AtelierButton {
                objectName: "preparationButton"
                compact: true
                text: root.view.preparationLabel
                enabled: root.view.preparationEnabled
                onClicked: root.store.prepareFindings()
            }
        }

        PlainLabel {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 12
            text: "Des propositions à relire. Vous décidez de ce qui entre dans la restitution."
            color: AtelierPalette.secondary
            font.pixelSize: 11
            lineHeightMode: Text.FixedHeight
            lineHeight: 11 * 1.2 + 3
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AtelierPalette.line
        }

        // Empty state.
        Flickable {
            id: emptyState
            objectName: "findingsEmptyState"
            visible: findingList.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: emptyColumn.implicitHeight + 60
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: emptyColumn
                x: 30
                y: 30
                width: emptyState.width - 60
                spacing: 17

                PlainLabel {
                    Layout.fillWidth: true
                    text: "Ce qui mérite\nd’être retenu."
                    color: AtelierPalette.text
                    font.family: "serif"
                    font.pixelSize: 28
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: "Préparez des propositions à partir de l’entretien, ou utilisez + à côté d’un passage pour écrire votre propre constat."
                    color: AtelierPalette.secondary
                    font.pixelSize: 13
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 13 * 1.2 + 5
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    implicitHeight: 1
                    color: AtelierPalette.line
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: "Un constat. Une source.\nUne vérification avant de partager."
                    color: AtelierPalette.text
                    font.pixelSize: 12
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 12 * 1.2 + 2
                    wrapMode: Text.Wrap
                }
            }
        }

        // The cards, created as they come into view.
        ListView {
            id: findingList
            objectName: "findingList"
            visible: count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // The view rebuilds its lists on every change of the store (a
            // finding validated, a job starting or ending …). The cards are
            // rebuilt only when the findings changed, and the reader keeps
            // their place in the list.
            property string shownFindings: ""
            function follow() {
                const findings = root.view.findings
                const text = JSON.stringify(findings)
                if (text === shownFindings)
                    return
                const kept = contentY - originY
                shownFindings = text
                model = findings
                if (count > 0 && kept > 0) {
                    forceLayout()
                    contentY = originY + Math.min(kept, Math.max(0, contentHeight - height))
                }
            }
            Component.onCompleted: follow()
            Connections {
                target: root.view
                function onContentChanged() { findingList.follow() }
            }

            delegate: Item {
                id: card
                objectName: "findingCard"

                required property var modelData
                readonly property string findingId: modelData.id

                width: ListView.view.width
                implicitHeight: cardContent.implicitHeight + 48

                ColumnLayout {
                    id: cardContent
                    x: 24
                    y: 24
                    width: card.width - 48
                    spacing: 12

                    RowLayout {
                        spacing: 10
                        PlainLabel {
                            objectName: "findingStatus"
                            text: card.modelData.verified ? "VALIDÉ PAR VOUS" : "À VÉRIFIER"
                            color: card.modelData.verified ? AtelierPalette.valid : AtelierPalette.secondary
                            font.pixelSize: 8
                            font.weight: Font.DemiBold
                            font.letterSpacing: 1.3
                        }
                        PlainLabel {
                            objectName: "findingOrigin"
                            text: card.modelData.assisted ? "Proposition" : "Votre note"
                            color: AtelierPalette.secondary
                            font.pixelSize: 10
                        }
                    }

                    PlainLabel {
                        objectName: "findingTitle"
                        Layout.fillWidth: true
                        text: card.modelData.title
                        color: AtelierPalette.text
                        font.family: "serif"
                        font.pixelSize: 19
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                    }

                    SelectableText {
                        objectName: "findingObservation"
                        Layout.fillWidth: true
                        plainText: card.modelData.observation
                        lineSpacing: 5
                        font.pixelSize: 13
                    }

                    Repeater {
                        model: card.modelData.sources
                        delegate: AbstractButton {
                            id: source
                            objectName: "findingSourceButton"
                            FocusRing { spread: 2; controlRadius: 4 }
                            required property var modelData
                            Layout.fillWidth: true
                            text: "Écouter la source du constat " + card.modelData.title
                            Accessible.name: text
                            opacity: pressed ? 0.7 : 1.0
                            onClicked: root.view.play(source.modelData.id)

                            contentItem: RowLayout {
                                spacing: 10
                                Rectangle {
                                    Layout.fillHeight: true
                                    implicitWidth: 2
                                    color: AtelierPalette.line
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    PlainLabel {
                                        objectName: "findingSourceQuote"
                                        Layout.fillWidth: true
                                        text: "« " + source.modelData.text + " »"
                                        color: AtelierPalette.secondary
                                        font.pixelSize: 12
                                        font.italic: true
                                        lineHeightMode: Text.FixedHeight
                                        lineHeight: 12 * 1.2 + 3
                                        wrapMode: Text.Wrap
                                    }
                                    Row {
                                        spacing: 5
                                        AtelierIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: "play.fill"
                                            size: 8
                                            color: AtelierPalette.secondary
                                        }
                                        PlainLabel {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: "Écouter · " + source.modelData.timeText
                                            color: AtelierPalette.secondary
                                            font.pixelSize: 9
                                        }
                                    }
                                }
                            }
                        }
                    }

                    PlainLabel {
                        objectName: "findingQuestion"
                        visible: card.modelData.question !== ""
                        Layout.fillWidth: true
                        text: "À approfondir — " + card.modelData.question
                        color: AtelierPalette.secondary
                        font.pixelSize: 11
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 11 * 1.2 + 3
                        wrapMode: Text.Wrap
                    }

                    RowLayout {
                        Layout.topMargin: 3
                        spacing: 14
                        AtelierButton {
                            objectName: "findingEditButton"
                            compact: true
                            text: card.modelData.verified ? "Modifier" : "Relire et valider"
                            onClicked: root.editFinding(card.findingId)
                        }
                        AbstractButton {
                            id: discardButton
                            objectName: "findingDiscardButton"
                            FocusRing { spread: 2; controlRadius: 4 }
                            text: "Écarter"
                            Accessible.name: text
                            opacity: pressed ? 0.7 : 1.0
                            onClicked: root.view.removeFinding(card.findingId)
                            contentItem: PlainLabel {
                                text: discardButton.text
                                color: AtelierPalette.secondary
                                font.pixelSize: 11
                            }
                        }
                    }
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 24
                    anchors.rightMargin: 24
                    height: 1
                    color: AtelierPalette.line
                }
            }
        }
    }
}
