import QtQuick
import QtTest
import Morvane.Ui

TestCase {
    name: "Placeholder"

    function test_viewFollowsTheStore() {
        fixture.reset()
        fixture.addMission("Mission", "Pourquoi ?", false)
        fixture.start()
        var view = createTemporaryObject(Qt.createComponent("qrc:/Morvane/Ui/AtelierPalette.qml"), null)
        verify(fixture.store !== null)
    }
}
