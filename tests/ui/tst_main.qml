import QtQuick
import QtTest
import Morvane.Ui

// The application window: its size, and the commands of the File menu with
// their enabled conditions, shortcuts and operations.
TestCase {
    id: test
    name: "MainWindow"

    Component {
        id: windowComponent
        Main {}
    }

    function makeWindow() {
        var window = createTemporaryObject(windowComponent, test, { store: fixture.store })
        verify(window !== null)
        // Made as a child of the test, the window waits to be shown.
        window.visible = true
        tryVerify(function() { return window.visible })
        return window
    }

    // The Action of the File menu with that objectName.
    function command(window, name) {
        var menu = window.menuBar.menuAt(0)
        for (var i = 0; i < menu.count; ++i) {
            var action = menu.actionAt(i)
            if (action && action.objectName === name)
                return action
        }
        fail("no command " + name)
    }

    function test_windowSize() {
        fixture.reset()
        fixture.start()
        var window = makeWindow()
        compare(window.title, "Mirelande")
        compare(window.width, 1240)
        compare(window.height, 820)
        compare(window.minimumWidth, 1000)
        compare(window.menuBar.menuAt(0).title, "Fichier")
        // At its smallest, the content below the menu bar is 1000 × 680.
        verify(window.menuBar.height > 0)
        compare(window.minimumHeight, 680 + window.menuBar.height)
        window.width = window.minimumWidth
        window.height = window.minimumHeight
        tryCompare(window.contentItem, "height", 680)
        compare(window.contentItem.width, 1000)
        window.width = 1240
        window.height = 820

        // The whole window, menu bar included, and the open File menu.
        var whole = window.contentItem.parent
        waitForRendering(whole)
        grabImage(whole).save(fixture.screenshotFolder + "/window.png")
        var menu = window.menuBar.menuAt(0)
        menu.open()
        tryCompare(menu, "opened", true)
        waitForRendering(whole)
        grabImage(whole).save(fixture.screenshotFolder + "/file-menu.png")
        menu.close()
    }

    function test_commandsFollowTheStore_data() {
        return [
            { tag: "no mission", mission: false, verified: 0, busy: false, add: false, exportable: false },
            { tag: "a mission with drafts only", mission: true, verified: 0, busy: false, add: true, exportable: false },
            { tag: "a validated finding", mission: true, verified: 1, busy: false, add: true, exportable: true },
            { tag: "busy", mission: true, verified: 1, busy: true, add: false, exportable: true },
        ]
    }

    function test_commandsFollowTheStore(data) {
        fixture.reset()
        if (data.mission) {
            var mission = fixture.addMission("Parcours devis", "Pourquoi ?", false)
            // Enough passages for a preparation of two batches, the second one waiting.
            var interview = fixture.addInterview(mission, "Entretien 1", "P01", 200, 600)
            fixture.addFinding(mission, interview, "Brouillon", "À relire.", "", false, true, [0])
            if (data.verified > 0)
                fixture.addFinding(mission, interview, "Validé", "Vérifié.", "", true, false, [1])
        }
        fixture.start()
        var window = makeWindow()
        if (data.busy)
            verify(fixture.startWaitingPreparation(), "the preparation waits")
        compare(command(window, "addInterviewCommand").enabled, data.add)
        compare(command(window, "exportReportCommand").enabled, data.exportable)
        if (data.busy)
            verify(fixture.release())
    }

    function test_commandsRunTheStoreOperations() {
        fixture.reset()
        var mission = fixture.addMission("Parcours devis", "Pourquoi ?", false)
        var interview = fixture.addInterview(mission, "Entretien 1", "P01", 3, 30)
        fixture.addFinding(mission, interview, "Le prix arrive tard", "Il manque au début.", "", true, false, [1])
        fixture.start()
        var window = makeWindow()

        var exporting = command(window, "exportReportCommand")
        compare(exporting.shortcut, "Ctrl+E")
        var destination = fixture.screenshotFolder + "/../restitution-commande.md"
        fixture.answerSaveDialog(destination)
        exporting.trigger()
        compare(fixture.saveDialogs, 1)
        verify(fixture.readFile(destination).indexOf("Le prix arrive tard") >= 0)

        var adding = command(window, "addInterviewCommand")
        compare(adding.shortcut, "Ctrl+O")
        fixture.answerOpenDialog("")
        adding.trigger()
        compare(fixture.openDialogs, 1)
        compare(fixture.store.busy, false, "a cancelled open panel starts nothing")
    }

    // The menu item that shows the command of that objectName.
    function commandItem(window, name) {
        var menu = window.menuBar.menuAt(0)
        for (var i = 0; i < menu.count; ++i) {
            var item = menu.itemAt(i)
            if (item && item.action && item.action.objectName === name)
                return item
        }
        fail("no menu item for " + name)
    }

    function test_menuShowsShortcutsAndRemovalColour() {
        fixture.reset()
        var mission = fixture.addMission("Parcours devis", "Pourquoi ?", false)
        fixture.addInterview(mission, "Entretien 1", "P01", 3, 30)
        fixture.start()
        var window = makeWindow()
        var menu = window.menuBar.menuAt(0)
        menu.open()
        tryCompare(menu, "opened", true)
        var expected = [
            { name: "addInterviewCommand", text: "Ajouter un entretien…", shortcut: "Ctrl+O" },
            { name: "exportReportCommand", text: "Exporter la restitution…", shortcut: "Ctrl+E" },
            { name: "removeInterviewCommand", text: "Retirer l’entretien…", shortcut: "" },
            { name: "quitCommand", text: "Quitter", shortcut: "Ctrl+Q" },
        ]
        for (var n = 0; n < expected.length; ++n) {
            var item = commandItem(window, expected[n].name)
            compare(item.text, expected[n].text)
            var shortcut = findChild(item, "shortcutText")
            compare(shortcut.visible, expected[n].shortcut !== "", expected[n].name)
            compare(shortcut.text, expected[n].shortcut)
            compare(item.destructive, expected[n].name === "removeInterviewCommand")
        }
        waitForRendering(window.contentItem.parent)
        grabImage(window.contentItem.parent).save(fixture.screenshotFolder + "/file-menu-shortcuts.png")
        menu.close()
    }

    function test_removeInterviewCommandAsksFirst() {
        fixture.reset()
        var mission = fixture.addMission("Parcours devis", "Pourquoi ?", false)
        fixture.addInterview(mission, "Import raté", "P01", 3, 30)
        fixture.start()
        var window = makeWindow()
        var removing = command(window, "removeInterviewCommand")
        verify(removing.enabled)
        removing.trigger()
        var content = null
        for (var i = 0; i < window.contentItem.children.length; ++i) {
            if (window.contentItem.children[i].objectName === "atelierView")
                content = window.contentItem.children[i]
        }
        verify(content !== null)
        var dialog = findChild(content, "interviewRemovalDialog")
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog, "interviewRemovalConfirm"))
        tryCompare(dialog, "visible", false)
        compare(fixture.store.interviewID, "")
        compare(fixture.trashedFiles.length, 1)
        // No interview left: nothing to remove.
        verify(!removing.enabled)
    }

    function test_quitCommandClosesTheWindowAndStopsTheJob() {
        fixture.reset()
        var mission = fixture.addMission("Parcours devis", "Pourquoi ?", false)
        fixture.addInterview(mission, "Entretien 1", "P01", 0, 30)
        fixture.start()
        var window = makeWindow()
        var quitting = command(window, "quitCommand")
        compare(quitting.shortcut, "Ctrl+Q")
        verify(quitting.enabled)
        verify(fixture.startWaitingTranscription())
        quitting.trigger()
        tryCompare(window, "visible", false)
        compare(fixture.store.busy, false, "closing cancels the running job")
    }
}
