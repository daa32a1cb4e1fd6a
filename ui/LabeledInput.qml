import QtQuick
import QtQuick.Controls.Basic
import Morvane.Ui

// A caption above a text field (or a multi-line editor) drawn on a rounded
// dark frame. `text` follows the field both ways: set it to fill the field,
// read it (or `onTextChanged`) for what the user typed.
Column {
    id: root

    property string title
    property string text
    property bool multiline: false
    // The field itself (a TextField, or the TextArea when `multiline`).
    readonly property Item editor: multiline ? area : field

    // Emitted for each change the user makes in the field.
    signal textEdited()

    spacing: 8

    // Keeps the field and `text` equal without bindings, which typing or an
    // assignment from outside would otherwise break.
    onTextChanged: {
        if (editor.text !== text)
            editor.text = text
    }
    Component.onCompleted: editor.text = text

    function takeFromEditor(value) {
        if (root.text !== value) {
            root.text = value
            root.textEdited()
        }
    }

    Text {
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
        onTextChanged: if (!root.multiline) root.takeFromEditor(text)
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
                onTextChanged: if (root.multiline) root.takeFromEditor(text)
            }
        }

        FocusRing { control: area }
    }
}
