import QtQuick
import QtQuick.Controls.Basic
import Morvane.Ui

// A caption above a text field (or a multi-line editor) drawn on a rounded
// dark frame. `text` follows the field both ways: set it to fill the field,
// read it (or `onTextChanged`) for what the user typed.
//
// `text` keeps its characters as given and as typed. The multi-line editor
// holds a carriage return, a carriage return and line feed, a line feed or a
// paragraph separator as one paragraph break, so what it holds is not taken
// back as such: `text` changes only where the user edited, and a field
// opened and left alone gives back exactly what it was given.
Column {
    id: root

    property string title
    property string text
    property bool multiline: false
    // The field itself (a TextField, or the TextArea when `multiline`).
    readonly property Item editor: multiline ? area : field

    // Emitted for each change the user makes in the field.
    signal textEdited()

    // What the editor holds for `text`, character for character.
    property string shown
    // Set while `text` and the editor are brought in line with each other.
    property bool filling: false

    spacing: 8

    // Keeps the field and `text` equal without bindings, which typing or an
    // assignment from outside would otherwise break.
    onTextChanged: fill()
    Component.onCompleted: fill()

    function fill() {
        if (filling)
            return
        filling = true
        if (editor.text !== text)
            editor.text = text
        shown = held()
        filling = false
    }

    // What the editor holds: the multi-line editor's text would show a
    // no-break space as a space and a line separator as a line break, its
    // document keeps them (and reads each paragraph break U+2029).
    function held() {
        return multiline ? EditorText.of(area.textDocument) : field.text
    }

    // The characters of `given` behind each character of `rendering`, what
    // the editor holds for it: the same character, another one in its place
    // (a line feed or a carriage return held as a paragraph break), or a
    // carriage return and line feed held as one paragraph break. Null when
    // `rendering` is no such rendering of `given`.
    function pieces(given, rendering) {
        var found = []
        var at = 0
        for (var i = 0; i < rendering.length; ++i) {
            if (at >= given.length)
                return null
            if (given[at] !== rendering[i] && given[at] === "\r" && given[at + 1] === "\n"
                    && rendering[i] === "\u2029") {
                found.push("\r\n")
                at += 2
            } else {
                found.push(given[at])
                at += 1
            }
        }
        return at === given.length ? found : null
    }

    // The editor went from `shown` to `value`: the same change is made to
    // `text`, and the characters the user did not touch stay as they were
    // given, however the editor holds them. A paragraph break the user makes
    // is a line feed.
    function takeFromEditor() {
        if (filling)
            return
        var value = held()
        if (value === shown)
            return
        var next = value.replace(/\u2029/g, "\n")
        var kept = pieces(text, shown)
        if (kept !== null) {
            var shortest = Math.min(shown.length, value.length)
            var head = 0
            while (head < shortest && shown.charCodeAt(head) === value.charCodeAt(head))
                ++head
            var tail = 0
            while (tail < shortest - head
                   && shown.charCodeAt(shown.length - 1 - tail) === value.charCodeAt(value.length - 1 - tail))
                ++tail
            next = kept.slice(0, head).join("") + value.slice(head, value.length - tail).replace(/\u2029/g, "\n")
                   + kept.slice(shown.length - tail).join("")
        }
        shown = value
        if (next !== text) {
            filling = true
            text = next
            filling = false
            textEdited()
        }
    }

    PlainLabel {
        text: root.title
        font.pixelSize: 12
        font.weight: Font.Medium
        color: AtelierPalette.secondary
        textFormat: Text.PlainText
    }

    TextField {
        id: field
        visible: !root.multiline
        width: root.width
        padding: 12
        font.pixelSize: 14
        color: AtelierPalette.text
        selectionColor: AtelierPalette.line
        selectedTextColor: AtelierPalette.text
        placeholderTextColor: AtelierPalette.secondary
        palette.text: AtelierPalette.text
        selectByMouse: true
        Accessible.name: root.title
        onTextChanged: if (!root.multiline) root.takeFromEditor()
        background: Rectangle {
            radius: 7
            color: AtelierPalette.background
            border.width: 1
            border.color: AtelierPalette.line
        }

        FocusRing {}
    }

    Rectangle {
        objectName: "editorFrame"
        visible: root.multiline
        width: root.width
        // Grows with the text from 80 to 120 and scrolls beyond.
        height: Math.max(80, Math.min(120, area.implicitHeight))
        radius: 7
        color: AtelierPalette.background
        border.width: 1
        border.color: AtelierPalette.line

        ScrollView {
            id: scroller
            anchors.fill: parent
            anchors.margins: 1
            clip: true

            TextArea {
                id: area
                padding: 9
                font.pixelSize: 13
                color: AtelierPalette.text
                selectionColor: AtelierPalette.line
                selectedTextColor: AtelierPalette.text
                palette.text: AtelierPalette.text
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                textFormat: TextEdit.PlainText
                Accessible.name: root.title
                background: null
                // Tab leaves the editor as it leaves a field, instead of
                // typing a tab character.
                Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                onTextChanged: if (root.multiline) root.takeFromEditor()
            }
        }

        FocusRing { control: area }
    }
}
