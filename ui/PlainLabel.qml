import QtQuick

// Every text of the window is drawn with this: the text is shown exactly as
// it is, never read as markup. Titles, quotes and answers come from the
// library, the consultant or the model; read as rich text, a tag in them
// would restyle the window or make it fetch an image from the network.
Text {
    textFormat: Text.PlainText
}
