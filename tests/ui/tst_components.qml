import QtQuick
import QtTest
import Morvane.Ui

// The button style, the titled input and the symbols.
Item {
    id: stage
    width: 600
    height: 400

    Component {
        id: buttonComponent
        AtelierButton {
            text: "Enregistrer"
        }
    }
    Component {
        id: inputComponent
        LabeledInput {
            width: 300
            title: "Nom de la mission"
        }
    }
    Component {
        id: iconComponent
        AtelierIcon {
            size: 32
        }
    }
    SignalSpy {
        id: clicks
        signalName: "clicked"
    }
    SignalSpy {
        id: edits
        signalName: "textEdited"
    }

    TestCase {
        name: "Components"
        when: windowShown

        function init() {
            clicks.clear()
            edits.clear()
        }

        function test_buttonOpacity_data() {
            return [
                { tag: "secondary", primary: false },
                { tag: "primary", primary: true },
            ]
        }

        function test_buttonOpacity(data) {
            var button = createTemporaryObject(buttonComponent, stage, { primary: data.primary })
            waitForRendering(button)
            compare(button.opacity, 1.0)
            compare(button.Accessible.name, "Enregistrer")

            clicks.target = button
            mousePress(button)
            compare(button.opacity, 0.7)
            mouseRelease(button)
            compare(button.opacity, 1.0)
            compare(clicks.count, 1)

            button.enabled = false
            compare(button.opacity, 0.35)
            // A disabled primary button keeps its light fill, only dimmed.
            compare(button.background.color, data.primary ? AtelierPalette.text : AtelierPalette.surface)
            mouseClick(button)
            compare(clicks.count, 1, "a disabled button cannot be pressed")
            compare(button.opacity, 0.35)
        }

        function test_inputFollowsBothWays_data() {
            return [
                { tag: "single line", multiline: false },
                { tag: "multi-line", multiline: true },
            ]
        }

        function test_inputFollowsBothWays(data) {
            var input = createTemporaryObject(inputComponent, stage, { multiline: data.multiline, text: "Avant" })
            compare(input.editor.text, "Avant")
            compare(input.editor.Accessible.name, "Nom de la mission")

            edits.target = input
            input.editor.forceActiveFocus()
            input.editor.cursorPosition = input.editor.length
            keyClick(Qt.Key_S)
            compare(input.text, "Avants")
            compare(edits.count, 1)

            // Set from outside after the user typed: the field follows.
            input.text = "Après"
            compare(input.editor.text, "Après")
            compare(edits.count, 1, "an assignment is not an edit")
        }

        function test_multilineGrowsThenScrolls() {
            var input = createTemporaryObject(inputComponent, stage, { multiline: true })
            var frame = findChild(input, "editorFrame")
            waitForRendering(input)
            compare(frame.height, 80)
            input.text = "Une ligne\nDeux\nTrois\nQuatre"
            verify(frame.height > 80, "grows with its text: " + frame.height)
            verify(frame.height < 120)
            var lines = []
            for (var n = 0; n < 30; ++n)
                lines.push("Ligne " + n)
            input.text = lines.join("\n")
            compare(frame.height, 120)
        }

        function test_symbolsDrawInTheirColour_data() {
            return ["plus", "pencil", "play.fill", "pause.fill", "waveform", "xmark", "ellipsis",
                    "slider.horizontal.3", "internaldrive"].map(function(name) { return { tag: name, name: name } })
        }

        function test_symbolsDrawInTheirColour(data) {
            var icon = createTemporaryObject(iconComponent, stage, { name: data.name, color: AtelierPalette.valid })
            var image = icon.children[0]
            tryCompare(image, "status", Image.Ready)
            waitForRendering(icon)
            var grab = grabImage(icon)
            var found = false
            for (var y = 0; y < 32 && !found; ++y) {
                for (var x = 0; x < 32 && !found; ++x)
                    found = Qt.colorEqual(grab.pixel(x, y), AtelierPalette.valid)
            }
            verify(found, "no pixel of the symbol's colour")
        }
    }
}
