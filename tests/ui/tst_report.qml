import QtQuick
import QtTest
import Morvane.Ui

// The report screen: only validated findings, interview by interview, and
// the export and copy of the same report.
Item {
    id: stage
    width: 1240
    height: 820

    TestCase {
        id: testCase
        name: "ReportScreen"
        when: windowShown

        // The screen alone, at the size of the main column, on its own view.
        Component {
            id: screenFrame
            Rectangle {
                readonly property alias view: studyView
                width: 1031
                height: 640
                color: AtelierPalette.background
                StudyView {
                    id: studyView
                    store: fixture.store
                }
                ReportScreen {
                    anchors.fill: parent
                    store: fixture.store
                    view: studyView
                }
            }
        }

        function openReport(mission) {
            const frame = createTemporaryObject(screenFrame, stage)
            verify(frame !== null, "the report screen loads")
            frame.view.selectProject(mission)
            fixture.store.screen = "restitution"
            waitForRendering(frame)
            return frame
        }

        // The whole window at its default size; the screen alone when the
        // window cannot be built.
        function screenshot(mission, name) {
            const component = Qt.createComponent("qrc:/Morvane/Ui/AtelierView.qml")
            let window = null
            if (component.status === Component.Ready) {
                window = createTemporaryObject(component, stage, { store: fixture.store, width: 1240, height: 820 })
            } else {
                warn("the window does not load, screenshot of the screen alone: " + component.errorString())
                window = createTemporaryObject(screenFrame, stage, { width: 1240, height: 820 })
            }
            verify(window !== null, "the window loads")
            window.view.selectProject(mission)
            fixture.store.screen = "restitution"
            waitForRendering(window)
            grabImage(window).save(fixture.screenshotFolder + "/" + name + ".png")
            // Out of the way of the clicks at once; deleted later.
            window.visible = false
            window.destroy()
        }

        function blocks(frame) {
            const found = []
            const column = findChild(frame, "reportEmptyState").parent
            for (let i = 0; i < column.children.length; ++i) {
                if (column.children[i].objectName === "reportBlock")
                    found.push(column.children[i])
            }
            return found
        }

        function quotes(block) {
            const found = []
            const column = findChild(block, "reportBlockTitle").parent
            for (let i = 0; i < column.children.length; ++i) {
                if (column.children[i].objectName === "reportBlockQuote")
                    found.push(column.children[i].plainText)
            }
            return found
        }

        function test_counter_data() {
            return [
                { tag: "none", validated: 0, drafts: 2, example: false, counter: "01 / 00",
                  summary: "0 constat(s) validé(s) · 2 brouillon(s) exclu(s)" },
                { tag: "seven", validated: 7, drafts: 0, example: false, counter: "01 / 07",
                  summary: "7 constat(s) validé(s) · 0 brouillon(s) exclu(s)" },
                { tag: "more than a hundred", validated: 123, drafts: 1, example: false, counter: "01 / 123",
                  summary: "123 constat(s) validé(s) · 1 brouillon(s) exclu(s)" },
                { tag: "example mission", validated: 1, drafts: 0, example: true, counter: "01 / 01",
                  summary: "1 constat(s) validé(s) · 0 brouillon(s) exclu(s)" },
            ]
        }

        function test_counter(data) {
            fixture.reset()
            const mission = fixture.addMission("Parcours devis", "Pourquoi les artisans abandonnent-ils le devis ?",
                                               data.example)
            const interview = fixture.addInterview(mission, "Entretien Camille", "Camille", 3, 30)
            for (let n = 0; n < data.validated; ++n)
                fixture.addFinding(mission, interview, "Constat " + (n + 1), "Observation.", "", true, true, [0])
            for (let n = 0; n < data.drafts; ++n)
                fixture.addFinding(mission, interview, "Brouillon " + (n + 1), "Observation.", "", false, true, [1])
            fixture.start()
            const frame = openReport(mission)

            compare(findChild(frame, "reportCounter").text, data.counter)
            compare(findChild(frame, "reportSummary").text, data.summary)
            compare(findChild(frame, "reportObjective").text, "Pourquoi les artisans abandonnent-ils le devis ?")
            compare(findChild(frame, "reportExampleNote").visible, data.example)
            compare(findChild(frame, "reportEmptyState").visible, data.validated === 0)
            compare(blocks(frame).length, data.validated)
            // Nothing validated: nothing to copy or export.
            compare(findChild(frame, "copyReportButton").enabled, data.validated > 0)
            compare(findChild(frame, "exportReportButton").enabled, data.validated > 0)
        }

        function test_emptyReport() {
            fixture.reset()
            const mission = fixture.addMission("Parcours devis", "Pourquoi les artisans abandonnent-ils le devis en ligne ?")
            const interview = fixture.addInterview(mission, "Entretien Camille", "Camille", 3, 30)
            fixture.addFinding(mission, interview, "Une proposition", "Pas encore relue.", "", false, true, [0])
            fixture.start()
            const frame = openReport(mission)
            screenshot(mission, "report-empty")

            // A click on the disabled export asks for no file.
            mouseClick(findChild(frame, "exportReportButton"))
            compare(fixture.saveDialogs, 0)
            mouseClick(findChild(frame, "copyReportButton"))
            compare(fixture.clipboardText, "")

            const verify_ = findChild(frame, "verifyFindingsButton")
            compare(verify_.text, "Vérifier les constats")
            mouseClick(verify_)
            compare(fixture.store.screen, "entretiens")
        }

        function test_blocksExportAndCopy() {
            fixture.reset()
            const mission = fixture.addMission("Parcours devis", "Pourquoi les artisans abandonnent-ils le devis en ligne ?")
            const camille = fixture.addInterview(mission, "Entretien Camille", "Camille, menuisière", 4, 40)
            const jules = fixture.addInterview(mission, "Entretien Jules", "Jules, plombier", 4, 40)
            const nadia = fixture.addInterview(mission, "Entretien Nadia", "Nadia, carreleuse", 4, 40)
            fixture.addFinding(mission, camille, "Le prix arrive trop tard",
                               "Camille cherche le prix avant tout le reste.", "Où attend-elle le prix ?",
                               true, true, [1, 2])
            fixture.addFinding(mission, camille, "Le devis rassure", "Un devis écrit vaut engagement.", "",
                               true, false, [0])
            fixture.addFinding(mission, jules, "Une proposition de Jules", "Pas encore relue.", "", false, true, [0])
            fixture.addFinding(mission, nadia, "Le délai compte", "Nadia veut une date.", "", true, true, [3])
            fixture.start()
            const frame = openReport(mission)

            compare(findChild(frame, "reportCounter").text, "01 / 03")
            const shown = blocks(frame)
            compare(shown.length, 3)
            // Interview by interview, in mission order; Jules has nothing validated.
            compare(shown.map(block => findChild(block, "reportBlockHeading").text),
                    ["ENTRETIEN CAMILLE · Camille, menuisière", "ENTRETIEN CAMILLE · Camille, menuisière",
                     "ENTRETIEN NADIA · Nadia, carreleuse"])
            compare(shown.map(block => findChild(block, "reportBlockTitle").text),
                    ["Le prix arrive trop tard", "Le devis rassure", "Le délai compte"])
            compare(findChild(shown[0], "reportBlockObservation").plainText,
                    "Camille cherche le prix avant tout le reste.")
            verify(findChild(shown[0], "reportBlockQuestion").visible)
            compare(findChild(shown[0], "reportBlockQuestion").text, "À approfondir : Où attend-elle le prix ?")
            verify(!findChild(shown[1], "reportBlockQuestion").visible, "an empty question shows no line")
            // Passage 2 has the speaker "Participante", passage 3 none.
            compare(quotes(shown[0]),
                    ["« Passage 2 : je cherchais le prix du devis et je ne le trouvais pas sur la page. » — 00:10 · Participante",
                     "« Passage 3 : je cherchais le prix du devis et je ne le trouvais pas sur la page. » — 00:20"])

            screenshot(mission, "report-filled")

            // The export writes the chosen file with the same report.
            const path = fixture.store.root + "/../Restitution — Parcours devis.md"
            fixture.answerSaveDialog(path)
            const exportButton = findChild(frame, "exportReportButton")
            verify(exportButton.enabled)
            mouseClick(exportButton)
            compare(fixture.saveDialogs, 1)
            fixture.settle()
            compare(fixture.store.error, "")
            const written = fixture.readFile(path)
            verify(written.indexOf("Le prix arrive trop tard") >= 0, written)
            verify(written.indexOf("Le délai compte") >= 0, written)
            verify(written.indexOf("Une proposition de Jules") < 0, "a draft is never exported")
            verify(written.indexOf("Entretien Jules") < 0, "an interview without validated finding is absent")

            mouseClick(findChild(frame, "copyReportButton"))
            fixture.settle()
            compare(fixture.clipboardText, written)
        }
    }
}
