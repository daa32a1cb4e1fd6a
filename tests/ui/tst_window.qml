import QtQuick
import QtTest
import Morvane.Ui

// The main window: which screen the store's state shows, the sidebar, the
// mission header, the footer, the error alert and the removal confirmation.
Item {
    id: stage
    width: 1240
    height: 820

    Component {
        id: viewComponent
        AtelierView {
            width: stage.width
            height: stage.height
        }
    }

    TestCase {
        id: test
        name: "Window"
        when: windowShown

        function makeView() {
            var view = createTemporaryObject(viewComponent, stage, { store: fixture.store })
            verify(view !== null)
            waitForRendering(view)
            return view
        }

        function control(view, name) {
            var found = findChild(view, name)
            if (!found)
                fail("no control " + name)
            return found
        }

        function bodyName(view) {
            var body = control(view, "body")
            return body.item ? body.item.objectName : ""
        }

        function shoot(view, name) {
            waitForRendering(view)
            grabImage(view).save(fixture.screenshotFolder + "/" + name + ".png")
        }

        function test_screenFollowsTheStore_data() {
            return [
                { tag: "no mission", interviews: -1, screen: "entretiens", body: "welcomeScreen" },
                { tag: "mission without interview", interviews: 0, screen: "entretiens", body: "emptyMissionScreen" },
                { tag: "mission with an interview", interviews: 1, screen: "entretiens", body: "interviewScreen" },
                { tag: "report without interview", interviews: 0, screen: "restitution", body: "reportScreen" },
                { tag: "report with an interview", interviews: 1, screen: "restitution", body: "reportScreen" },
            ]
        }

        function test_screenFollowsTheStore(data) {
            fixture.reset()
            if (data.interviews >= 0) {
                var mission = fixture.addMission("Parcours devis", "Pourquoi abandonnent-ils ?")
                for (var n = 0; n < data.interviews; ++n)
                    fixture.addInterview(mission, "Entretien " + n, "Camille", 4, 40)
            }
            fixture.start()
            var view = makeView()
            fixture.store.screen = data.screen
            tryVerify(function() { return bodyName(view) === data.body }, 5000, "shows " + data.body)
            compare(control(view, "missionHeader").visible, data.interviews >= 0)
        }

        function test_welcomeScreen() {
            fixture.reset()
            fixture.start()
            var view = makeView()
            compare(bodyName(view), "welcomeScreen")
            compare(control(view, "missionList").count, 0)
            // An empty workspace still offers creation, the example and the settings.
            verify(control(view, "createMissionButton").enabled)
            verify(control(view, "exampleButton").enabled)
            verify(control(view, "settingsButton").enabled)
            verify(control(view, "firstMissionButton").enabled)
            verify(control(view, "seeExampleButton").enabled)
            shoot(view, "welcome")

            mouseClick(control(view, "firstMissionButton"))
            verify(view.showNew)
            tryCompare(control(view, "newMissionSheet"), "opened", true)
        }

        function test_missionSubtitles() {
            fixture.reset()
            var none = fixture.addMission("Sans entretien", "")
            var one = fixture.addMission("Un entretien", "")
            fixture.addInterview(one, "A", "", 2, 20)
            var two = fixture.addMission("Deux entretiens", "")
            fixture.addInterview(two, "A", "", 2, 20)
            fixture.addInterview(two, "B", "", 2, 20)
            var example = fixture.addMission("Exemple", "", true)
            fixture.addInterview(example, "A", "", 2, 20)
            fixture.start()
            var view = makeView()
            var expected = ["0 entretiens", "1 entretien", "2 entretiens", "Exemple fictif"]
            tryCompare(control(view, "missionList"), "count", 4)
            for (var n = 0; n < expected.length; ++n) {
                var row = control(view, "missionRow" + n)
                compare(findChild(row, "missionSubtitle").text, expected[n])
            }
        }

        function test_rowSelectsItsMission() {
            fixture.reset()
            fixture.addMission("Première", "Question une")
            var second = fixture.addMission("Seconde", "Question deux")
            fixture.start()
            var view = makeView()
            compare(control(view, "missionTitle").text, "Première")
            fixture.store.screen = "restitution"
            mouseClick(control(view, "missionRow1"))
            compare(fixture.store.projectID, second)
            compare(control(view, "missionTitle").text, "Seconde")
            compare(control(view, "missionObjective").text, "Question deux")
            // Selecting a mission goes back to its interviews.
            compare(bodyName(view), "emptyMissionScreen")
            compare(control(view, "missionEyebrow").text, "ESPACE DE RECHERCHE")
            shoot(view, "empty-mission")
        }

        function test_headerCounts_data() {
            return [
                { tag: "no finding", verified: 0, drafts: 0 },
                { tag: "validated only", verified: 2, drafts: 0 },
                { tag: "one draft", verified: 0, drafts: 1 },
                { tag: "validated and drafts", verified: 1, drafts: 2 },
            ]
        }

        function test_headerCounts(data) {
            fixture.reset()
            var mission = fixture.addMission("Exemple", "Que cherchent-ils ?", true)
            var interview = fixture.addInterview(mission, "Entretien", "Camille", 4, 40)
            fixture.addInterview(mission, "Second", "Dominique", 2, 20)
            for (var v = 0; v < data.verified; ++v)
                fixture.addFinding(mission, interview, "Validé " + v, "Observé", "", true, false, [0])
            for (var d = 0; d < data.drafts; ++d)
                fixture.addFinding(mission, interview, "Brouillon " + d, "Observé", "", false, true, [1])
            fixture.start()
            var view = makeView()
            compare(control(view, "missionEyebrow").text, "MISSION DE DÉMONSTRATION · FICTIVE")
            compare(findChild(control(view, "interviewsTab"), "count").text, "2")
            compare(findChild(control(view, "reportTab"), "count").text, String(data.verified))
            var drafts = control(view, "draftCount")
            compare(drafts.visible, data.drafts > 0)
            if (data.drafts > 0)
                compare(drafts.text, data.drafts + " à vérifier")
        }

        function test_sectionTabs() {
            fixture.reset()
            var mission = fixture.addMission("Mission", "Question")
            fixture.addInterview(mission, "Entretien", "Camille", 4, 40)
            fixture.start()
            var view = makeView()
            compare(bodyName(view), "interviewScreen")
            mouseClick(control(view, "reportTab"))
            compare(fixture.store.screen, "restitution")
            tryVerify(function() { return bodyName(view) === "reportScreen" }, 5000)
            mouseClick(control(view, "interviewsTab"))
            compare(fixture.store.screen, "entretiens")
            tryVerify(function() { return bodyName(view) === "interviewScreen" }, 5000)
        }

        function test_busyDisablesWhatWouldStartWork() {
            fixture.reset()
            var mission = fixture.addMission("Mission", "Question")
            fixture.addInterview(mission, "Entretien", "Camille", 0, 40)
            fixture.addMission("Autre", "")
            fixture.start()
            var view = makeView()
            var guarded = ["missionRow0", "missionRow1", "createMissionButton", "exampleButton",
                           "addInterviewButton", "missionMenuButton"]
            guarded.forEach(function(name) { verify(control(view, name).enabled, name + " enabled when idle") })
            verify(!control(view, "footerSpinner").visible)
            verify(!control(view, "footerCancel").visible)

            verify(fixture.startWaitingTranscription())
            guarded.forEach(function(name) { verify(!control(view, name).enabled, name + " disabled while busy") })
            verify(control(view, "settingsButton").enabled)
            // No fraction: the line, the spinner, the progress and "Annuler".
            verify(control(view, "footerLine").visible)
            verify(!control(view, "footerProgress").visible)
            verify(control(view, "footerSpinner").visible)
            compare(control(view, "footerText").text, fixture.store.progress)
            verify(fixture.store.progress !== "")
            var cancel = control(view, "footerCancel")
            verify(cancel.visible && cancel.enabled)
            shoot(view, "busy-footer")

            mouseClick(cancel)
            verify(!fixture.store.busy)
            fixture.settle()
            guarded.forEach(function(name) { verify(control(view, name).enabled, name + " enabled again") })
            verify(!control(view, "footerCancel").visible)
        }

        function test_busyFooterWithFraction() {
            fixture.reset()
            var mission = fixture.addMission("Mission", "Question")
            // Enough passages for more than one batch.
            fixture.addInterview(mission, "Entretien", "Camille", 300, 900)
            fixture.start()
            var view = makeView()
            var started = fixture.startWaitingPreparation()
            verify(started)
            var bar = control(view, "footerProgress")
            verify(bar.visible)
            verify(!control(view, "footerLine").visible)
            compare(bar.value, fixture.store.progressFraction)
            // The first batch answers at once; the bar follows the fraction.
            tryVerify(function() { return fixture.store.progressFraction > 0 }, 20000)
            compare(bar.value, fixture.store.progressFraction)
            verify(bar.value < 1)
            verify(bar.contentItem.children[0].width > 0)
            verify(control(view, "footerSpinner").visible)
            verify(control(view, "footerCancel").visible)
            shoot(view, "busy-footer-fraction")
            verify(fixture.release())
            verify(!bar.visible)
            verify(control(view, "footerLine").visible)
        }

        function test_noticeAndErrorTogether() {
            fixture.reset()
            fixture.addMission("Mission", "Question")
            fixture.start()
            var view = makeView()
            var text = control(view, "footerText")
            compare(text.text, "Votre travail reste sur cet ordinateur. Les constats sont validés par vous.")
            verify(!control(view, "footerClose").visible)

            fixture.store.notice = "La restitution a été copiée."
            fixture.store.error = "Cet entretien n’est plus disponible."
            var alert = control(view, "errorAlert")
            tryCompare(alert, "opened", true)
            compare(findChild(alert, "alertMessage").text, "Cet entretien n’est plus disponible.")
            compare(text.text, "La restitution a été copiée.")
            var close = control(view, "footerClose")
            verify(close.visible)
            compare(close.Accessible.name, "Fermer le message")
            shoot(view, "error-alert")

            mouseClick(findChild(alert, "errorAcknowledge"))
            tryCompare(alert, "visible", false)
            compare(fixture.store.error, "")
            compare(fixture.store.notice, "La restitution a été copiée.")

            mouseClick(close)
            compare(fixture.store.notice, "")
            compare(text.text, "Votre travail reste sur cet ordinateur. Les constats sont validés par vous.")

            // Dismissing the alert with Escape clears the error too, and a
            // later error shows it again.
            fixture.store.error = "Première erreur."
            tryCompare(alert, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(alert, "visible", false)
            compare(fixture.store.error, "")
            fixture.store.error = "Seconde erreur."
            tryCompare(alert, "opened", true)
        }

        function test_readOnlyLibrary() {
            fixture.reset()
            fixture.breakLibrary()
            fixture.start()
            var view = makeView()
            var alert = control(view, "errorAlert")
            tryCompare(alert, "opened", true)
            verify(fixture.store.error.indexOf("La bibliothèque n’a pas pu être ouverte.") === 0)
            mouseClick(findChild(alert, "errorAcknowledge"))
            tryCompare(alert, "visible", false)
            ;["createMissionButton", "exampleButton", "firstMissionButton", "seeExampleButton"].forEach(
                function(name) { verify(!control(view, name).enabled, name + " disabled when read-only") })
            verify(control(view, "settingsButton").enabled)
        }

        function test_missionMenu() {
            fixture.reset()
            fixture.addMission("À retirer", "Question")
            var kept = fixture.addMission("Gardée", "")
            fixture.start()
            var view = makeView()
            var menu = control(view, "missionMenu")

            mouseClick(control(view, "missionMenuButton"))
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu, "Ouvrir la bibliothèque locale"))
            compare(fixture.openedFolders.length, 1)
            compare(fixture.openedFolders[0], fixture.store.root)

            mouseClick(control(view, "missionMenuButton"))
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu, "Modifier la mission"))
            var sheet = control(view, "missionSheet")
            tryCompare(sheet, "opened", true)
            compare(sheet.title, "À retirer")
            sheet.close()
            tryCompare(sheet, "visible", false)
            verify(!view.showProjectEditor)

            // Cancelling the confirmation keeps the mission.
            var dialog = control(view, "removalDialog")
            mouseClick(control(view, "missionMenuButton"))
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu, "Retirer la mission…"))
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "removalCancel"))
            tryCompare(dialog, "visible", false)
            compare(control(view, "missionList").count, 2)

            mouseClick(control(view, "missionMenuButton"))
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu, "Retirer la mission…"))
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "removalConfirm"))
            tryCompare(dialog, "visible", false)
            tryCompare(control(view, "missionList"), "count", 1)
            compare(control(view, "missionRow0").Accessible.name, "Gardée")
        }

        function test_removeInterview() {
            fixture.reset()
            var mission = fixture.addMission("Parcours devis", "Question")
            var first = fixture.addInterview(mission, "Import raté", "P01", 3, 30)
            var second = fixture.addInterview(mission, "Entretien Jules", "P02", 3, 30)
            fixture.addFinding(mission, first, "Cite l’import raté", "Observation.", "", true, false, [0])
            fixture.start()
            var view = makeView()
            compare(fixture.store.interviewID, first)
            compare(control(view, "reportTab").count, 1)
            compare(fixture.audioFiles.length, 2)
            // Copied out: a list property read again at each use.
            var copies = [fixture.audioFiles[0], fixture.audioFiles[1]]

            var menuButton = control(view, "interviewMenuButton")
            var menu = control(view, "interviewMenu")
            var entry = control(view, "removeInterviewEntry")
            var dialog = control(view, "interviewRemovalDialog")
            var confirm = findChild(dialog, "interviewRemovalConfirm")
            // The removal reads in the removal colour, in the menu and on the button.
            compare(entry.contentItem.color, AtelierPalette.destructive)
            verify(confirm.destructive)
            compare(confirm.background.color, AtelierPalette.destructive)

            // Cancelling keeps everything.
            mouseClick(menuButton)
            tryCompare(menu, "opened", true)
            mouseClick(entry)
            tryCompare(dialog, "opened", true)
            verify(control(dialog, "alertMessage").text.indexOf("« Import raté »") === 0)
            shoot(view, "interview-removal")
            mouseClick(findChild(dialog, "interviewRemovalCancel"))
            tryCompare(dialog, "visible", false)
            compare(view.view.interviewCount, 2)
            compare(fixture.trashedFiles.length, 0)

            // Escape cancels too.
            mouseClick(menuButton)
            tryCompare(menu, "opened", true)
            mouseClick(entry)
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(view.view.interviewCount, 2)

            mouseClick(menuButton)
            tryCompare(menu, "opened", true)
            mouseClick(entry)
            tryCompare(dialog, "opened", true)
            mouseClick(confirm)
            tryCompare(dialog, "visible", false)
            compare(view.view.interviewCount, 1)
            compare(fixture.store.interviewID, second)
            compare(control(view, "interviewMenuButton").text, "Entretien Jules")
            // Its finding went with it.
            compare(control(view, "reportTab").count, 0)
            compare(fixture.audioFiles.length, 1)
            compare(fixture.trashedFiles.length, 1)
            // The removed interview's copy, and only it, is in the Trash.
            var kept = fixture.audioFiles[0]
            var trashed = fixture.trashedFiles[0]
            verify(kept !== trashed)
            compare([kept, trashed].sort().join(" "), [copies[0], copies[1]].sort().join(" "))
            compare(fixture.store.notice, "Entretien retiré. La copie audio a été placée dans la Corbeille.")
            compare(fixture.store.error, "")
        }

        function focusRings(item, found) {
            if (item.objectName === "focusRing")
                found.push(item)
            for (var i = 0; i < item.children.length; ++i)
                focusRings(item.children[i], found)
            return found
        }

        // Tab walks through every control of the interview screen; each one,
        // as it gets the focus, is outlined by its ring and no other ring shows.
        function test_everyControlShowsKeyboardFocus() {
            fixture.reset()
            var mission = fixture.addMission("Parcours devis", "Question")
            var interview = fixture.addInterview(mission, "Entretien 1", "P01", 3, 30)
            fixture.addFinding(mission, interview, "Le prix", "Observation.", "", false, true, [0])
            fixture.start()
            fixture.store.notice = "Un message à fermer."
            var view = makeView()
            view.forceActiveFocus()
            var visited = []
            for (var n = 0; n < 60; ++n) {
                keyClick(Qt.Key_Tab)
                var focused = view.Window.activeFocusItem
                verify(focused !== null)
                if (visited.indexOf(focused) >= 0)
                    break
                visited.push(focused)
                var shown = focusRings(view, []).filter(function(ring) { return ring.visible })
                compare(shown.length, 1, "one ring shows for " + focused + " " + (focused.objectName || focused.text))
                verify(shown[0].control === focused, "the ring is that of " + focused)
                if (focused.objectName === "addInterviewButton")
                    shoot(view, "focus-ring")
            }
            // The sidebar, the header, the interview, passages, findings, the
            // player and the footer were all reached.
            verify(visited.length >= 15, visited.length + " controls")
            var names = visited.map(function(item) { return item.objectName })
            ;["missionRow0", "createMissionButton", "settingsButton", "addInterviewButton", "missionMenuButton",
              "interviewsTab", "interviewMenuButton", "passagePlayButton", "positionSlider", "findingEditButton",
              "footerClose"].forEach(function(name) {
                verify(names.indexOf(name) >= 0, name + " is reached by Tab")
            })
        }

        // Many missions: selecting one far down the list and renaming it keep
        // the list where it was scrolled.
        function test_missionListKeepsItsPlace() {
            fixture.reset()
            for (var n = 0; n < 30; ++n)
                fixture.addMission("Mission " + n, "")
            fixture.start()
            var view = makeView()
            var list = control(view, "missionList")
            tryCompare(list, "count", 30)
            verify(list.contentHeight > list.height * 2)
            list.positionViewAtIndex(20, ListView.Beginning)
            var scrolled = list.contentY
            verify(scrolled > 0)

            var row = control(view, "missionRow21")
            mouseClick(row)
            compare(fixture.store.projectID, row.missionId)
            compare(list.contentY, scrolled)
            verify(row.current)

            verify(view.view.updateProject("Mission renommée", "", ""))
            compare(list.contentY, scrolled)
            compare(control(view, "missionRow21").Accessible.name, "Mission renommée")
            compare(list.count, 30)

            // A mission created elsewhere in the list: one more row, same place.
            verify(view.view.createProject("Nouvelle", ""))
            compare(list.count, 31)
            compare(list.contentY, scrolled)
        }
    }
}
