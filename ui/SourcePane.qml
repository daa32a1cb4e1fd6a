import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// "LA SOURCE": the passages of the interview, one row each, above the
// player bar. The list creates rows only for what is visible, and brings the
// focused passage to its vertical centre whenever the focus moves to one.
Rectangle {
    id: root

    required property StudyStore store
    required property StudyView view

    signal editSegment(string segmentId)
    signal editFinding(string findingId)

    color: AtelierPalette.rail

    // A borderless button showing one symbol; its text is its accessibility
    // label.
    component PlainIconButton: AbstractButton {
        id: iconButton
        property string iconName
        property int iconSize: 11
        property color iconColor: AtelierPalette.secondary
        property string help
        implicitWidth: 22
        implicitHeight: 22
        hoverEnabled: true
        opacity: enabled ? (pressed ? 0.7 : 1.0) : 0.35
        ToolTip.visible: help !== "" && hovered
        ToolTip.delay: 600
        ToolTip.text: help
        Accessible.name: text
        contentItem: Item {
            AtelierIcon {
                anchors.centerIn: parent
                name: iconButton.iconName
                size: iconButton.iconSize
                color: iconButton.iconColor
            }
        }
        FocusRing { spread: 1; controlRadius: 5 }
    }

    Connections {
        target: root.store
        function onFocusedSegmentIDChanged() {
            if (root.store.focusedSegmentID === "")
                return
            const row = root.view.focusedRow
            if (row >= 0)
                passageList.positionViewAtIndex(row, ListView.Center)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 26
            Layout.rightMargin: 26
            Layout.topMargin: 12
            Layout.bottomMargin: 12

            PlainLabel {
                text: "LA SOURCE"
                color: AtelierPalette.secondary
                font.pixelSize: 9
                font.weight: Font.Medium
                font.letterSpacing: 1.5
            }
            Item {
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "passageCount"
                text: root.view.segmentCount + " passages"
                color: AtelierPalette.secondary
                font.pixelSize: 9
                font.weight: Font.Medium
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AtelierPalette.line
        }

        ListView {
            id: passageList
            objectName: "passageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.view.segments
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: passage
                objectName: "passageRow"

                required property int index
                required property string segmentId
                required property string timeText
                required property string text
                required property string speaker
                required property bool corrected

                readonly property bool playingThis: root.store.playing && root.store.playingSegmentID === segmentId

                width: ListView.view.width
                implicitHeight: content.implicitHeight + 34
                color: root.store.focusedSegmentID === segmentId ? AtelierPalette.surface : "transparent"

                // Plain positioners (no layouts) so that a row knows its
                // height as soon as it is created: the list can then place
                // the focused row exactly.
                Column {
                    id: content
                    x: 26
                    y: 17
                    width: passage.width - 52
                    spacing: 10

                    Item {
                        width: content.width
                        height: Math.max(timeButton.implicitHeight, editButton.implicitHeight)

                        AbstractButton {
                            id: timeButton
                            objectName: "passagePlayButton"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Écouter à " + passage.timeText
                            hoverEnabled: true
                            opacity: pressed ? 0.7 : 1.0
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Écouter ce passage"
                            Accessible.name: text
                            onClicked: root.view.play(passage.segmentId)
                            contentItem: Row {
                                spacing: 5
                                AtelierIcon {
                                    objectName: "passagePlayIcon"
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: passage.playingThis ? "waveform" : "play.fill"
                                    size: 9
                                    color: AtelierPalette.text
                                }
                                PlainLabel {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: passage.timeText
                                    color: AtelierPalette.text
                                    font.family: "monospace"
                                    font.pixelSize: 11
                                }
                            }
                            FocusRing { spread: 2; controlRadius: 4 }
                        }

                        PlainLabel {
                            objectName: "passageSpeaker"
                            anchors.left: timeButton.right
                            anchors.leftMargin: 9
                            anchors.right: editButton.left
                            anchors.rightMargin: 9
                            anchors.verticalCenter: parent.verticalCenter
                            text: passage.speaker !== "" ? passage.speaker : "Voix non attribuée"
                            color: AtelierPalette.secondary
                            font.pixelSize: 10
                            elide: Text.ElideRight
                        }

                        PlainIconButton {
                            id: editButton
                            objectName: "passageEditButton"
                            anchors.right: addButton.left
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Corriger ce passage"
                            help: "Corriger la transcription"
                            iconName: "pencil"
                            enabled: !root.store.busy
                            onClicked: root.editSegment(passage.segmentId)
                        }

                        PlainIconButton {
                            id: addButton
                            objectName: "passageAddFindingButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Créer un constat depuis ce passage"
                            help: "Créer un constat depuis ce passage"
                            iconName: "plus"
                            enabled: !root.store.busy
                            onClicked: {
                                const findingId = root.view.addFinding(passage.segmentId)
                                if (findingId !== "")
                                    root.editFinding(findingId)
                            }
                        }
                    }

                    SelectableText {
                        objectName: "passageText"
                        width: content.width
                        plainText: passage.text
                        lineSpacing: 5
                        font.pixelSize: 14
                    }

                    PlainLabel {
                        objectName: "passageCorrected"
                        visible: passage.corrected
                        text: "Transcription corrigée"
                        color: AtelierPalette.secondary
                        font.pixelSize: 9
                    }
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 26
                    anchors.rightMargin: 26
                    height: 1
                    color: AtelierPalette.line
                    opacity: 0.6
                }
            }
        }

        // Player bar.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AtelierPalette.line
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: playerRow.implicitHeight + 24
            color: AtelierPalette.rail

            RowLayout {
                id: playerRow
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 12

                PlainIconButton {
                    objectName: "playerButton"
                    implicitWidth: 32
                    implicitHeight: 32
                    text: root.store.playing ? "Mettre en pause" : "Lire l’entretien"
                    iconName: root.store.playing ? "pause.fill" : "play.fill"
                    iconSize: 14
                    iconColor: AtelierPalette.text
                    onClicked: {
                        if (root.store.playing)
                            root.store.pausePlayback()
                        else
                            root.view.play("")
                    }
                }

                Slider {
                    id: positionSlider
                    objectName: "positionSlider"
                    Layout.fillWidth: true
                    from: 0
                    to: root.view.sliderMaximum
                    value: root.view.sliderValue
                    Accessible.name: "Position dans l’audio"
                    onMoved: {
                        root.view.seek(value)
                        // The store may refuse the move (nothing played yet):
                        // the handle follows what the store publishes.
                        value = Qt.binding(() => root.view.sliderValue)
                    }

                    background: Rectangle {
                        x: positionSlider.leftPadding
                        y: positionSlider.topPadding + positionSlider.availableHeight / 2 - height / 2
                        implicitWidth: 200
                        implicitHeight: 4
                        width: positionSlider.availableWidth
                        height: implicitHeight
                        radius: 2
                        color: AtelierPalette.line

                        Rectangle {
                            width: positionSlider.visualPosition * parent.width
                            height: parent.height
                            radius: 2
                            color: AtelierPalette.secondary
                        }
                    }

                    handle: Rectangle {
                        x: positionSlider.leftPadding + positionSlider.visualPosition * (positionSlider.availableWidth - width)
                        y: positionSlider.topPadding + positionSlider.availableHeight / 2 - height / 2
                        implicitWidth: 14
                        implicitHeight: 14
                        radius: 7
                        color: AtelierPalette.text
                        opacity: positionSlider.pressed ? 0.7 : 1.0
                        FocusRing { control: positionSlider; spread: 3 }
                    }
                }

                PlainLabel {
                    objectName: "playheadText"
                    text: root.view.playheadText
                    color: AtelierPalette.secondary
                    font.family: "monospace"
                    font.pixelSize: 10
                }
            }
        }
    }
}
