import QtQuick
import Morvane.Ui

// A symbol by name, drawn from a small SVG of our own and recoloured to
// `color`. The drawings sit on a 16 × 16 grid and fill with the colour.
Item {
    id: root

    property string name
    property real size: 13
    property color color: AtelierPalette.text

    implicitWidth: size
    implicitHeight: size

    // The body of each symbol's SVG; "C" stands for the colour.
    readonly property var drawings: ({
        "plus": '<path fill="C" d="M7.2 2h1.6v5.2H14v1.6H8.8V14H7.2V8.8H2V7.2h5.2z"/>',
        "pencil": '<path fill="C" d="M11.1 1.6a1.2 1.2 0 0 1 1.7 0l1.6 1.6a1.2 1.2 0 0 1 0 1.7l-1.3 1.3-3.3-3.3zM8.8 3.9l3.3 3.3-7.3 7.3-3.8.5.5-3.8z"/>',
        "play.fill": '<path fill="C" d="M4 2.2c0-.6.6-.9 1.1-.6l9 5.6c.5.3.5 1 0 1.3l-9 5.6c-.5.3-1.1 0-1.1-.6z"/>',
        "pause.fill": '<rect fill="C" x="3.2" y="2" width="3.3" height="12" rx=".8"/><rect fill="C" x="9.5" y="2" width="3.3" height="12" rx=".8"/>',
        "waveform": '<g fill="C"><rect x="0.8" y="6" width="1.6" height="4" rx=".8"/><rect x="3.9" y="3.5" width="1.6" height="9" rx=".8"/><rect x="7.2" y="1" width="1.6" height="14" rx=".8"/><rect x="10.5" y="4" width="1.6" height="8" rx=".8"/><rect x="13.6" y="6.5" width="1.6" height="3" rx=".8"/></g>',
        "xmark": '<path fill="C" d="M3.5 2.4 8 6.9l4.5-4.5 1.1 1.1L9.1 8l4.5 4.5-1.1 1.1L8 9.1l-4.5 4.5-1.1-1.1L6.9 8 2.4 3.5z"/>',
        "ellipsis": '<g fill="C"><circle cx="3" cy="8" r="1.5"/><circle cx="8" cy="8" r="1.5"/><circle cx="13" cy="8" r="1.5"/></g>',
        "slider.horizontal.3": '<g fill="C"><rect x="1" y="2.8" width="14" height="1.4" rx=".7"/><rect x="1" y="7.3" width="14" height="1.4" rx=".7"/><rect x="1" y="11.8" width="14" height="1.4" rx=".7"/><circle cx="5" cy="3.5" r="2"/><circle cx="11" cy="8" r="2"/><circle cx="7" cy="12.5" r="2"/></g>',
        "internaldrive": '<path fill="C" fill-rule="evenodd" d="M3 4h10a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2zm0 1.4a.6.6 0 0 0-.6.6v4c0 .3.3.6.6.6h10c.3 0 .6-.3.6-.6V6a.6.6 0 0 0-.6-.6z"/><circle fill="C" cx="11.8" cy="8" r=".9"/>'
    })

    function hex(channel) {
        var text = Math.round(channel * 255).toString(16)
        return text.length < 2 ? "0" + text : text
    }

    Image {
        anchors.fill: parent
        visible: root.drawings[root.name] !== undefined
        opacity: root.color.a
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Uncached: the images go with their icon (and a few colours of
        // one symbol never pile up in the shared cache).
        cache: false
        sourceSize: Qt.size(Math.ceil(root.size * 2), Math.ceil(root.size * 2))
        source: visible
            ? "data:image/svg+xml;utf8," + encodeURIComponent(
                  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">'
                  + root.drawings[root.name].replace(/"C"/g, '"#' + root.hex(root.color.r)
                      + root.hex(root.color.g) + root.hex(root.color.b) + '"')
                  + '</svg>')
            : ""
    }
}
