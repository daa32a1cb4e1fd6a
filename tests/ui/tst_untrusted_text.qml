import QtQuick
import QtTest
import Morvane.Ui

// Texts of the library shown as they are. Every text of a seeded library
// (missions, interview, passages, findings) is markup with an image on a
// local trap; the window shows the interview screen, the report screen and
// the four editing sheets, and the trap receives nothing. Each text shows
// literally, in an element that does not read markup.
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

    // Reads its text as markup: the trap's own proof that an image named in
    // a text laid out here does reach it.
    Component {
        id: markupComponent
        Text {
            textFormat: Text.RichText
        }
    }

    TestCase {
        name: "UntrustedText"
        when: windowShown

        property string trap

        function markup(field) {
            return "<img src=\"" + trap + "/" + field + ".png\"><b>" + field + "</b> &amp; fin"
        }

        // Every visible item under `item` that draws a text (Text, TextEdit,
        // TextInput); controls draw theirs in a content item.
        function textItems(item, found) {
            if (!item)
                return found
            if (item.visible && typeof item.text === "string" && item.font !== undefined
                    && item.contentItem === undefined)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                textItems(item.children[i], found)
            return found
        }

        // The fields whose markup shows literally on screen now; fails on any
        // element that would read a text of the library as markup.
        function shownFields(fields) {
            const items = textItems(stage.Window.window.contentItem, [])
            const shown = []
            for (const item of items) {
                // A TextInput (single-line field) never reads markup.
                const reads = item.textFormat !== undefined && item.textFormat !== Text.PlainText
                if (reads) {
                    verify(item.text.indexOf("<img") < 0,
                           "markup of the library read by " + item + ": " + item.text.slice(0, 120))
                }
                const literal = reads ? (item.plainText !== undefined ? item.plainText : "") : item.text
                for (const field of fields) {
                    // The report shows interview titles in capitals.
                    const as = [markup(field), markup(field).toUpperCase()]
                    if (as.some(text => literal.indexOf(text) >= 0) && shown.indexOf(field) < 0)
                        shown.push(field)
                }
            }
            return shown.sort()
        }

        function expectShown(fields) {
            compare(shownFields(fields), fields.slice().sort())
        }

        function test_markupIsShownAsItIs() {
            fixture.reset()
            trap = fixture.openTrap()
            const mission = fixture.addMission(markup("mission-title"), markup("mission-objective"))
            fixture.setConclusion(mission, markup("mission-conclusion"))
            fixture.addMission(markup("other-mission-title"), markup("other-mission-objective"))
            const interview = fixture.addInterview(mission, markup("interview-title"), markup("participant"), 3, 30)
            for (let row = 0; row < 3; ++row)
                fixture.setPassage(mission, interview, row, markup("passage" + row), markup("speaker" + row))
            fixture.addFinding(mission, interview, markup("finding-title"), markup("finding-observation"),
                               markup("finding-question"), true, true, [0, 1])
            fixture.addFinding(mission, interview, markup("draft-title"), markup("draft-observation"),
                               markup("draft-question"), false, false, [2])
            fixture.start()
            const view = createTemporaryObject(viewComponent, stage, { store: fixture.store })
            verify(view !== null)

            // The interview screen, with the sidebar and the mission header.
            waitForRendering(view)
            expectShown(["mission-title", "mission-objective", "other-mission-title", "interview-title",
                         "passage0", "passage1", "passage2", "speaker0", "speaker1", "speaker2",
                         "finding-title", "finding-observation", "finding-question",
                         "draft-title", "draft-observation", "draft-question"])
            grabImage(view).save(fixture.screenshotFolder + "/untrusted-interview.png")

            // The menu of the mission's interviews lists their titles.
            const menu = findChild(view, "interviewMenu")
            menu.open()
            tryCompare(menu, "opened", true)
            expectShown(["interview-title"])
            menu.close()
            tryCompare(menu, "visible", false)

            // The report screen: the validated finding and its quotes.
            fixture.store.screen = "restitution"
            waitForRendering(view)
            expectShown(["mission-title", "mission-objective", "other-mission-title", "interview-title",
                         "participant", "passage0", "passage1", "speaker1",
                         "finding-title", "finding-observation", "finding-question"])
            grabImage(view).save(fixture.screenshotFolder + "/untrusted-report.png")
            fixture.store.screen = "entretiens"

            // The sheets, filled with the texts they edit.
            const sheets = [
                { name: "missionSheet", open: () => view.showProjectEditor = true,
                  fields: ["mission-title", "mission-objective", "mission-conclusion"] },
                { name: "interviewSheet", open: () => view.showInterviewEditor = true,
                  fields: ["interview-title", "participant"] },
                { name: "segmentSheet", open: () => view.segmentToEdit = view.view.finding(view.view.findings[0].id).sources[0].id,
                  fields: ["passage0", "speaker0"] },
                { name: "findingSheet", open: () => view.findingToEdit = view.view.findings[0].id,
                  fields: ["finding-title", "finding-observation", "finding-question", "passage0", "passage1"] },
            ]
            for (const sheet of sheets) {
                sheet.open()
                const popup = findChild(view, sheet.name)
                tryCompare(popup, "opened", true)
                if (sheet.name === "segmentSheet")
                    mouseClick(findChild(popup, "originalDisclosure"))
                waitForRendering(view)
                const shown = shownFields(sheet.fields)
                compare(shown, sheet.fields.slice().sort(), sheet.name)
                popup.close()
                tryCompare(popup, "visible", false)
            }

            // The trap works: markup read as such reaches it. Images are
            // fetched in the order they are asked for, so once this one has
            // arrived, any asked for by the window before would have too.
            const control = createTemporaryObject(markupComponent, stage,
                                                  { text: "<img src=\"" + trap + "/control.png\">" })
            verify(control !== null)
            tryVerify(() => fixture.trapRequests().some(r => r.indexOf("/control.png") >= 0), 30000,
                      "the trap receives the image of a text read as markup")
            compare(fixture.trapRequests().filter(r => r.indexOf("/control.png") < 0), [])
        }
    }
}
