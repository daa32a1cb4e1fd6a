import QtQuick
import Morvane.Ui

// Read-only, selectable text with extra space between its lines. The text
// given in `plainText` is shown as it is: it is escaped before it reaches
// the rich-text layout, which only carries the line spacing, so no tag in it
// is ever read.
TextEdit {
    property string plainText
    property real lineSpacing: 0

    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.RichText
    color: AtelierPalette.text
    selectionColor: AtelierPalette.line
    selectedTextColor: AtelierPalette.text
    text: "<div style=\"white-space: pre-wrap; -qt-line-height-type: line-distance; line-height: "
        + lineSpacing + "px\">"
        + plainText.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        + "</div>"
}
