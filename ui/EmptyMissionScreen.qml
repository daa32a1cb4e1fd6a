import QtQuick
import Morvane.Ui

// The body of a mission that has no interview yet.
Item {
    id: root

    required property StudyStore store
    required property StudyView view

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 40
        spacing: 20

        PlainLabel {
            text: "Le premier entretien\ndonne le point de départ."
            font.family: "serif"
            font.pixelSize: 34
            color: AtelierPalette.text
        }
        PlainLabel {
            width: Math.min(460, parent.width)
            text: "Ajoutez un audio déjà enregistré. Mirelande en garde une copie locale pour que chaque constat puisse revenir à sa source."
            font.pixelSize: 14
            lineHeight: 1.15
            wrapMode: Text.Wrap
            color: AtelierPalette.secondary
        }
        AtelierButton {
            objectName: "chooseAudioButton"
            text: "Choisir un audio…"
            primary: true
            enabled: !root.store.busy
            onClicked: root.store.importAudio()
        }
        PlainLabel {
            text: "WAV, M4A, MP3, AIFF, CAF, MP4, OGG, Opus, FLAC, WebM · jusqu’à 2 heures\nLa durée du traitement dépend de l’entretien et de votre ordinateur."
            font.pixelSize: 11
            lineHeight: 1.15
            color: AtelierPalette.secondary
        }
    }
}
