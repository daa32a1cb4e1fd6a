import QtQuick
import QtTest
import Morvane.Ui

// The five sheets: what enables their save button at the records' limits,
// their save labels, closing only on a successful save, the finding's
// self-unticking checkbox, the playback they pause and the settings.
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
        name: "Sheets"
        when: windowShown

        property string missionID
        property string interviewID

        function repeat(text, count) {
            return new Array(count + 1).join(text)
        }

        // A mission with one interview of four passages and one draft finding
        // citing the first two.
        function startMission() {
            fixture.reset()
            missionID = fixture.addMission("Parcours devis", "Pourquoi abandonnent-ils ?")
            interviewID = fixture.addInterview(missionID, "Entretien 1", "Camille", 4, 40)
            fixture.addFinding(missionID, interviewID, "Le prix manque", "Le prix n’apparaît pas.",
                               "Où le cherchent-ils ?", false, true, [0, 1])
            fixture.start()
        }

        function makeView() {
            var view = createTemporaryObject(viewComponent, stage, { store: fixture.store })
            verify(view !== null)
            waitForRendering(view)
            return view
        }

        function child(parent, name) {
            var found = findChild(parent, name)
            if (!found)
                fail("no control " + name)
            return found
        }

        function opened(view, name) {
            var sheet = child(view, name)
            tryCompare(sheet, "opened", true)
            return sheet
        }

        function shoot(view, name) {
            waitForRendering(view)
            grabImage(view).save(fixture.screenshotFolder + "/" + name + ".png")
        }

        function firstSegmentID(view) {
            var segments = view.view.segments
            // SegmentIdRole, the first role after Qt::UserRole.
            return segments.data(segments.index(0, 0), 257)
        }

        function firstFindingID(view) {
            return view.view.findings[0].id
        }

        function test_newMissionLimits_data() {
            return [
                { tag: "empty", title: "", objective: "", enabled: false },
                { tag: "spaces only", title: "   ", objective: "", enabled: false },
                { tag: "line breaks only", title: "\n \n", objective: "", enabled: false },
                { tag: "one character", title: "A", objective: "", enabled: true },
                { tag: "200 characters", title: repeat("a", 200), objective: "", enabled: true },
                { tag: "201 characters", title: repeat("a", 201), objective: "", enabled: false },
                // 200 user-perceived characters of two code points each.
                { tag: "200 combined characters", title: repeat("e\u0301", 200), objective: "", enabled: true },
                { tag: "objective of 4000", title: "A", objective: repeat("b", 4000), enabled: true },
                { tag: "objective of 4001", title: "A", objective: repeat("b", 4001), enabled: false },
            ]
        }

        function test_newMissionLimits(data) {
            fixture.reset()
            fixture.start()
            var view = makeView()
            mouseClick(child(view, "createMissionButton"))
            var sheet = opened(view, "newMissionSheet")
            var save = child(sheet, "saveButton")
            compare(save.text, "Créer la mission")
            verify(!child(sheet, "conclusionInput").visible)
            sheet.title = data.title
            sheet.objective = data.objective
            compare(save.enabled, data.enabled)
        }

        function test_newMissionIsCreatedThroughTheSheet() {
            fixture.reset()
            fixture.start()
            var view = makeView()
            mouseClick(child(view, "createMissionButton"))
            var sheet = opened(view, "newMissionSheet")
            var titleField = child(sheet, "titleInput").editor
            titleField.forceActiveFocus()
            keyClick(Qt.Key_V)
            keyClick(Qt.Key_E)
            compare(sheet.title, "ve")
            sheet.objective = "Que cherchent-ils ?"
            shoot(view, "sheet-new-mission")
            mouseClick(child(sheet, "saveButton"))
            tryCompare(sheet, "visible", false)
            verify(!view.showNew)
            compare(view.view.missionTitle, "ve")
            compare(view.view.missionObjective, "Que cherchent-ils ?")

            // Opened again, the sheet starts empty.
            mouseClick(child(view, "createMissionButton"))
            sheet = opened(view, "newMissionSheet")
            compare(sheet.title, "")
            compare(sheet.objective, "")
        }

        function test_failedSaveKeepsTheSheetOpen() {
            fixture.reset()
            fixture.breakLibrary()
            fixture.start()
            var view = makeView()
            var alert = child(view, "errorAlert")
            tryCompare(alert, "opened", true)
            mouseClick(child(alert, "errorAcknowledge"))
            tryCompare(alert, "visible", false)

            // The sheet is reachable only by its presenting field here.
            view.showNew = true
            var sheet = opened(view, "newMissionSheet")
            sheet.title = "Mission"
            mouseClick(child(sheet, "saveButton"))
            tryCompare(alert, "opened", true)
            verify(fixture.store.error.indexOf("lecture seule") > 0)
            verify(sheet.visible)
            compare(sheet.title, "Mission")
        }

        function test_editMission() {
            startMission()
            var view = makeView()
            view.showProjectEditor = true
            var sheet = opened(view, "missionSheet")
            compare(sheet.title, "Parcours devis")
            compare(sheet.objective, "Pourquoi abandonnent-ils ?")
            verify(child(sheet, "conclusionInput").visible)
            var save = child(sheet, "saveButton")
            compare(save.text, "Enregistrer")
            verify(save.enabled)
            sheet.conclusion = repeat("c", 20001)
            verify(!save.enabled)
            sheet.conclusion = "Le prix est la première question."
            verify(save.enabled)
            shoot(view, "sheet-edit-mission")
            mouseClick(save)
            tryCompare(sheet, "visible", false)
            compare(view.view.missionConclusion, "Le prix est la première question.")
        }

        function test_interviewLimits_data() {
            return [
                { tag: "empty title", title: "", participant: "", enabled: false },
                // The interview title is tested as typed, not trimmed.
                { tag: "one space", title: " ", participant: "", enabled: true },
                { tag: "300 characters", title: repeat("t", 300), participant: "", enabled: true },
                { tag: "301 characters", title: repeat("t", 301), participant: "", enabled: false },
                { tag: "participant of 200", title: "T", participant: repeat("p", 200), enabled: true },
                { tag: "participant of 201", title: "T", participant: repeat("p", 201), enabled: false },
            ]
        }

        function test_interviewLimits(data) {
            startMission()
            var view = makeView()
            view.showInterviewEditor = true
            var sheet = opened(view, "interviewSheet")
            compare(sheet.title, "Entretien 1")
            compare(sheet.participant, "Camille")
            var save = child(sheet, "saveButton")
            compare(save.text, "Enregistrer")
            sheet.title = data.title
            sheet.participant = data.participant
            compare(save.enabled, data.enabled)
        }

        function test_renameInterview() {
            startMission()
            var view = makeView()
            view.showInterviewEditor = true
            var sheet = opened(view, "interviewSheet")
            sheet.title = "Entretien de Camille"
            sheet.participant = "C."
            shoot(view, "sheet-interview")
            mouseClick(child(sheet, "saveButton"))
            tryCompare(sheet, "visible", false)
            verify(!view.showInterviewEditor)
            compare(view.view.interviewTitle, "Entretien de Camille")
            compare(view.view.interviewParticipant, "C.")
        }

        function test_passageLimits_data() {
            return [
                { tag: "spaces only", text: "   ", speaker: "", enabled: false },
                { tag: "24000 ASCII bytes", text: repeat("a", 24000), speaker: "", enabled: true },
                { tag: "24001 ASCII bytes", text: repeat("a", 24001), speaker: "", enabled: false },
                { tag: "12000 two-byte characters", text: repeat("é", 12000), speaker: "", enabled: true },
                { tag: "12001 two-byte characters", text: repeat("é", 12001), speaker: "", enabled: false },
                { tag: "speaker of 200", text: "Texte", speaker: repeat("s", 200), enabled: true },
                { tag: "speaker of 201", text: "Texte", speaker: repeat("s", 201), enabled: false },
            ]
        }

        function test_passageLimits(data) {
            startMission()
            var view = makeView()
            view.segmentToEdit = firstSegmentID(view)
            var sheet = opened(view, "segmentSheet")
            var save = child(sheet, "saveButton")
            compare(save.text, "Enregistrer la correction")
            sheet.text = data.text
            sheet.speaker = data.speaker
            compare(save.enabled, data.enabled)
        }

        function test_correctPassage() {
            startMission()
            var view = makeView()
            var id = firstSegmentID(view)
            view.segmentToEdit = id
            var sheet = opened(view, "segmentSheet")
            verify(sheet.text.indexOf("Passage 1 :") === 0)
            compare(child(sheet, "listenButton").text, "Réécouter à 00:00")
            var original = child(sheet, "originalText")
            verify(!original.visible)
            mouseClick(child(sheet, "originalDisclosure"))
            verify(original.visible)
            compare(original.text, sheet.text)
            shoot(view, "sheet-passage")

            mouseClick(child(sheet, "listenButton"))
            tryCompare(fixture.store, "playing", true)
            sheet.text = "Je cherchais le prix du devis."
            sheet.speaker = "Camille"
            mouseClick(child(sheet, "saveButton"))
            tryCompare(sheet, "visible", false)
            verify(!fixture.store.playing, "a saved correction pauses the playback")
            compare(view.view.segment(id).text, "Je cherchais le prix du devis.")
            compare(view.view.segment(id).speaker, "Camille")
            compare(view.segmentToEdit, "")
        }

        function test_cancelPausesPlayback_data() {
            return [
                { tag: "passage, Annuler", sheet: "segmentSheet", escape: false },
                { tag: "passage, Escape", sheet: "segmentSheet", escape: true },
                { tag: "finding, Annuler", sheet: "findingSheet", escape: false },
                { tag: "finding, Escape", sheet: "findingSheet", escape: true },
            ]
        }

        function test_cancelPausesPlayback(data) {
            startMission()
            var view = makeView()
            var segment = firstSegmentID(view)
            if (data.sheet === "segmentSheet")
                view.segmentToEdit = segment
            else
                view.findingToEdit = firstFindingID(view)
            var sheet = opened(view, data.sheet)
            view.view.play(segment)
            tryCompare(fixture.store, "playing", true)
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(child(sheet, "cancelButton"))
            tryCompare(sheet, "visible", false)
            verify(!fixture.store.playing)
            compare(view.segmentToEdit, "")
            compare(view.findingToEdit, "")
        }

        function test_findingLimits_data() {
            return [
                { tag: "draft", title: "T", observation: "", question: "", verified: false, enabled: true },
                { tag: "blank title", title: "  ", observation: "O", question: "", verified: false, enabled: false },
                { tag: "title of 200", title: repeat("t", 200), observation: "", question: "", verified: false, enabled: true },
                { tag: "title of 201", title: repeat("t", 201), observation: "", question: "", verified: false, enabled: false },
                { tag: "observation of 4001", title: "T", observation: repeat("o", 4001), question: "", verified: false, enabled: false },
                { tag: "question of 2000", title: "T", observation: "", question: repeat("q", 2000), verified: false, enabled: true },
                { tag: "question of 2001", title: "T", observation: "", question: repeat("q", 2001), verified: false, enabled: false },
                { tag: "validated with an observation", title: "T", observation: "O", question: "", verified: true, enabled: true },
                { tag: "validated, blank observation", title: "T", observation: "   ", question: "", verified: true, enabled: false },
            ]
        }

        function test_findingLimits(data) {
            startMission()
            var view = makeView()
            view.findingToEdit = firstFindingID(view)
            var sheet = opened(view, "findingSheet")
            sheet.title = data.title
            sheet.observation = data.observation
            sheet.question = data.question
            sheet.verified = data.verified
            compare(child(sheet, "saveButton").enabled, data.enabled)
        }

        function test_findingCheckboxUnticksOnEdit() {
            startMission()
            var view = makeView()
            view.findingToEdit = firstFindingID(view)
            var sheet = opened(view, "findingSheet")
            var box = child(sheet, "verifiedBox")
            var save = child(sheet, "saveButton")
            compare(sheet.title, "Le prix manque")
            verify(!box.checked)
            compare(save.text, "Enregistrer le brouillon")

            mouseClick(box)
            verify(box.checked)
            compare(save.text, "Valider pour la restitution")
            shoot(view, "sheet-finding")

            // One character typed in the observation asks for the check again.
            var observation = child(sheet, "observationInput").editor
            observation.forceActiveFocus()
            observation.cursorPosition = observation.length
            keyClick(Qt.Key_X)
            compare(sheet.observation, "Le prix n’apparaît pas.x")
            verify(!box.checked)
            compare(save.text, "Enregistrer le brouillon")

            ;["titleInput", "questionInput"].forEach(function(name) {
                mouseClick(box)
                verify(box.checked)
                var field = child(sheet, name).editor
                field.forceActiveFocus()
                keyClick(Qt.Key_Y)
                verify(!box.checked, name + " edit unticks")
            })

            mouseClick(box)
            mouseClick(save)
            tryCompare(sheet, "visible", false)
            var finding = view.view.findings[0]
            verify(finding.verified)
            compare(finding.observation, "Le prix n’apparaît pas.x")
        }

        function test_validatedFindingOpensTicked() {
            fixture.reset()
            missionID = fixture.addMission("Mission", "Question")
            interviewID = fixture.addInterview(missionID, "Entretien", "Camille", 3, 30)
            fixture.addFinding(missionID, interviewID, "Validé", "Observé.", "", true, false, [2])
            fixture.start()
            var view = makeView()
            view.findingToEdit = firstFindingID(view)
            var sheet = opened(view, "findingSheet")
            // Filling the fields on opening is no edit.
            verify(child(sheet, "verifiedBox").checked)
            compare(child(sheet, "saveButton").text, "Valider pour la restitution")
            compare(child(sheet, "sources").contentChildren.length > 0, true)
        }

        // The texts of one library, field by field: the sheet that edits the
        // field, its input, where the library file keeps it, and its limit in
        // characters (bytes for the passage) beyond which the seed falls back
        // to a plain text.
        readonly property var fields: [
            { name: "mission title", sheet: "missionSheet", input: "titleInput", limit: 200,
              read: w => w.projects[0].title },
            { name: "research question", sheet: "missionSheet", input: "objectiveInput", limit: 4000,
              read: w => w.projects[0].objective },
            { name: "overall reading", sheet: "missionSheet", input: "conclusionInput", limit: 20000,
              read: w => w.projects[0].conclusion },
            { name: "interview title", sheet: "interviewSheet", input: "titleInput", limit: 300,
              read: w => w.projects[0].interviews[0].title },
            { name: "participant", sheet: "interviewSheet", input: "participantInput", limit: 200,
              read: w => w.projects[0].interviews[0].participant },
            { name: "passage", sheet: "segmentSheet", input: "textInput", limit: 12000,
              read: w => w.projects[0].interviews[0].segments[0].text },
            { name: "speaker", sheet: "segmentSheet", input: "speakerInput", limit: 200,
              read: w => w.projects[0].interviews[0].segments[0].speaker },
            { name: "finding title", sheet: "findingSheet", input: "titleInput", limit: 200,
              read: w => w.projects[0].interviews[0].findings[0].title },
            { name: "observation", sheet: "findingSheet", input: "observationInput", limit: 4000,
              read: w => w.projects[0].interviews[0].findings[0].observation },
            { name: "question", sheet: "findingSheet", input: "questionInput", limit: 2000,
              read: w => w.projects[0].interviews[0].findings[0].question },
        ]

        function seeded(text, field) {
            return text.length <= field.limit ? text : "Texte court de " + field.name
        }

        // A mission whose every edited text is `text` (within each limit), and
        // one validated finding citing the first passage.
        function startMissionOf(text) {
            const value = name => seeded(text, fields.find(f => f.name === name))
            fixture.reset()
            missionID = fixture.addMission(value("mission title"), value("research question"))
            fixture.setConclusion(missionID, value("overall reading"))
            interviewID = fixture.addInterview(missionID, value("interview title"), value("participant"), 2, 20)
            fixture.setPassage(missionID, interviewID, 0, value("passage"), value("speaker"))
            fixture.addFinding(missionID, interviewID, value("finding title"), value("observation"),
                               value("question"), true, false, [0])
            fixture.start()
        }

        function openSheet(view, name) {
            if (name === "missionSheet")
                view.showProjectEditor = true
            else if (name === "interviewSheet")
                view.showInterviewEditor = true
            else if (name === "segmentSheet")
                view.segmentToEdit = firstSegmentID(view)
            else
                view.findingToEdit = firstFindingID(view)
            return opened(view, name)
        }

        function saveSheet(sheet) {
            const save = child(sheet, "saveButton")
            verify(save.enabled, sheet.objectName + " can be saved")
            mouseClick(save)
            tryCompare(sheet, "visible", false)
        }

        function stored() {
            return JSON.parse(fixture.readFile(fixture.libraryFile()))
        }

        // The fields whose stored text is not `expected(field)`, each with the
        // code points that differ, for a readable failure.
        function changedFields(expected) {
            const workspace = stored()
            const changed = []
            for (const field of fields) {
                const value = field.read(workspace)
                if (value === expected(field))
                    continue
                let at = 0
                while (at < value.length && value[at] === expected(field)[at])
                    ++at
                const code = t => at < t.length ? "U+" + t.charCodeAt(at).toString(16).toUpperCase() : "end"
                changed.push(field.name + " (at " + at + ": " + code(expected(field)) + " became "
                             + code(value) + ")")
            }
            return changed
        }

        function longPassage() {
            const phrase = "Pourquoi\u00a0? «\u202fLe prix\u202f»\r\nest\tintrouvable\u2028ici\u2029. "
            let text = ""
            while (text.length < 10000)
                text += phrase
            return text.slice(0, 9996) + " fin"
        }

        function test_untouchedSaveKeepsEveryCharacter_data() {
            return [
                { tag: "no-break spaces", text: "Pourquoi\u00a0? «\u00a0Le prix\u00a0» : trop tard\u00a0!" },
                { tag: "narrow no-break spaces", text: "Combien\u202f? «\u202fTrop\u202f»\u202f; voilà" },
                { tag: "CR LF", text: "Première ligne\r\nDeuxième ligne\r\nfin" },
                { tag: "lone CR", text: "avant\raprès" },
                { tag: "tabs", text: "Colonne\tvaleur\t\tfin" },
                { tag: "line and paragraph separators", text: "un\u2028deux\u2029trois" },
                { tag: "combining accents", text: "e\u0301te\u0301 a\u0300 l\u2019e\u0301cole" },
                { tag: "emoji", text: "Top 👍🏽 puis 👩‍👩‍👧 et 🇫🇷 fin" },
                { tag: "RTL marks", text: "nom\u200f \u202bمرحبا\u202c\u200e fin" },
                { tag: "zero-width characters", text: "a\u200bb\u2060c\ufeffd" },
                { tag: "10000 characters", text: longPassage() },
            ]
        }

        // Opening every sheet and saving it untouched changes nothing: not a
        // character of any text, and the finding citing the passage stays
        // validated.
        function test_untouchedSaveKeepsEveryCharacter(data) {
            startMissionOf(data.text)
            const view = makeView()
            for (const name of ["missionSheet", "interviewSheet", "segmentSheet", "findingSheet"])
                saveSheet(openSheet(view, name))
            compare(changedFields(field => seeded(data.text, field)), [])
            verify(stored().projects[0].interviews[0].findings[0].verified,
                   "the finding citing the passage is still validated")
        }

        function test_oneEditChangesOnlyItsCharacter_data() {
            return fields.map(field => ({ tag: field.name, field: field }))
        }

        // One character typed at the start of one field, a no-break space
        // after it, and the last character erased: that field changes by
        // exactly these characters, every other character of it and every
        // other text stays as it was.
        function test_oneEditChangesOnlyItsCharacter(data) {
            const text = "Pourquoi\u00a0? «\u202fLe prix\u202f»\r\nun\u2028deux\u2029trois\tsix e\u0301 👍🏽 \u200fمرحبا\u200e fin"
            startMissionOf(text)
            const view = makeView()
            const sheet = openSheet(view, data.field.sheet)
            const editor = child(sheet, data.field.input).editor
            editor.forceActiveFocus()
            editor.cursorPosition = 0
            keyClick(Qt.Key_X)
            editor.insert(1, "\u00a0")
            editor.cursorPosition = editor.length
            keyClick(Qt.Key_Backspace)
            if (data.field.sheet === "findingSheet")
                sheet.verified = true
            saveSheet(sheet)
            const edited = "x\u00a0" + text.slice(0, -1)
            compare(changedFields(field => field.name === data.field.name ? edited : text), [])
        }

        function test_settings() {
            startMission()
            var view = makeView()
            mouseClick(child(view, "settingsButton"))
            var sheet = opened(view, "settingsSheet")
            compare(fixture.store.language, "fr")
            compare(child(sheet, "engineStatus").text.startsWith("Moteur de transcription disponible sur cet ordinateur."),
                    fixture.store.engineAvailable)
            compare(child(sheet, "engineStatus").text, fixture.store.engineStatus())
            shoot(view, "sheet-settings")

            mouseClick(child(child(sheet, "languagePicker"), "language_en"))
            compare(fixture.store.language, "en")
            mouseClick(child(child(sheet, "languagePicker"), "language_auto"))
            compare(fixture.store.language, "auto")
            mouseClick(child(child(sheet, "languagePicker"), "language_fr"))
            compare(fixture.store.language, "fr")

            mouseClick(child(sheet, "openLibraryButton"))
            compare(fixture.openedFolders.length, 1)
            compare(fixture.openedFolders[0], fixture.store.root)

            mouseClick(child(sheet, "closeButton"))
            tryCompare(sheet, "visible", false)
            verify(!view.showSettings)
        }

        function test_languageLockedWhileBusy() {
            fixture.reset()
            var mission = fixture.addMission("Mission", "Question")
            fixture.addInterview(mission, "Entretien", "Camille", 0, 40)
            fixture.start()
            var view = makeView()
            verify(fixture.startWaitingTranscription())
            mouseClick(child(view, "settingsButton"))
            var sheet = opened(view, "settingsSheet")
            verify(!child(sheet, "languagePicker").enabled)
            mouseClick(child(child(sheet, "languagePicker"), "language_en"))
            compare(fixture.store.language, "fr")
            fixture.store.cancel()
            verify(child(sheet, "languagePicker").enabled)
        }

        // Keys on the new-mission sheet, the title field focused as the sheet opens.
        function test_returnSavesAndEscapeCancels_data() {
            return [
                { tag: "Return with a title saves", title: "Mission au clavier", focus: "", key: Qt.Key_Return,
                  closed: true, created: true },
                { tag: "Enter of the keypad saves", title: "Mission au pavé", focus: "", key: Qt.Key_Enter,
                  closed: true, created: true },
                { tag: "Return without a title does nothing", title: "  ", focus: "", key: Qt.Key_Return,
                  closed: false, created: false },
                { tag: "Escape cancels", title: "Abandonnée", focus: "", key: Qt.Key_Escape,
                  closed: true, created: false },
                { tag: "Return on Annuler cancels", title: "Abandonnée", focus: "cancelButton", key: Qt.Key_Return,
                  closed: true, created: false },
                { tag: "Return in the question breaks the line", title: "Gardée ouverte", focus: "objectiveInput",
                  key: Qt.Key_Return, closed: false, created: false },
            ]
        }

        function test_returnSavesAndEscapeCancels(data) {
            fixture.reset()
            fixture.start()
            var view = makeView()
            mouseClick(child(view, "createMissionButton"))
            var sheet = opened(view, "newMissionSheet")
            verify(child(sheet, "titleInput").editor.activeFocus)
            sheet.title = data.title
            if (data.focus === "cancelButton")
                child(sheet, "cancelButton").forceActiveFocus(Qt.TabFocusReason)
            else if (data.focus !== "")
                child(sheet, data.focus).editor.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            if (data.closed)
                tryCompare(sheet, "visible", false)
            else
                verify(sheet.opened)
            compare(view.view.missions.length, data.created ? 1 : 0)
            if (data.created)
                compare(view.view.missionTitle, data.title)
            if (data.focus === "objectiveInput")
                compare(sheet.objective, "\n")
        }

        function test_returnSavesTheInterviewSheet() {
            startMission()
            var view = makeView()
            view.showInterviewEditor = true
            var sheet = opened(view, "interviewSheet")
            verify(child(sheet, "titleInput").editor.activeFocus)
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
            compare(view.view.interviewTitle, "Entretien 1a")
        }

        // Tab reaches the sheet's fields and buttons, each outlined as it is reached.
        function test_sheetControlsShowKeyboardFocus() {
            startMission()
            var view = makeView()
            view.showProjectEditor = true
            var sheet = opened(view, "missionSheet")
            verify(child(sheet, "titleInput").editor.activeFocus)
            var reached = []
            for (var n = 0; n < 6; ++n) {
                var focused = view.Window.activeFocusItem
                var shown = focusRings(sheet.contentItem, []).filter(function(ring) { return ring.visible })
                compare(shown.length, 1, "one ring after " + n + " Tab")
                verify(shown[0].control === focused, "the ring is that of the focused control")
                reached.push(focused.parent && focused.parent.objectName !== "" ? focused.parent.objectName
                                                                                : focused.objectName)
                if (focused.objectName === "saveButton")
                    shoot(view, "sheet-focus")
                keyClick(Qt.Key_Tab)
            }
            // The fields (multi-line ones included: Tab leaves them) and both buttons.
            ;["titleInput", "cancelButton", "saveButton"].forEach(function(name) {
                verify(reached.indexOf(name) >= 0, name + " in " + reached)
            })
            compare(sheet.objective, "Pourquoi abandonnent-ils ?", "Tab typed nothing into the question")
        }

        function focusRings(item, found) {
            if (item.objectName === "focusRing")
                found.push(item)
            for (var i = 0; i < item.children.length; ++i)
                focusRings(item.children[i], found)
            return found
        }

        function test_settingsLookAgainWhenShown() {
            startMission()
            var view = makeView()
            verify(!fixture.store.engineAvailable)
            mouseClick(child(view, "settingsButton"))
            var sheet = opened(view, "settingsSheet")
            verify(child(sheet, "engineStatus").text.startsWith("Moteur de transcription absent sur cet ordinateur"))
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)

            // Installed while the application runs.
            fixture.installSpeechEngine()
            mouseClick(child(view, "settingsButton"))
            sheet = opened(view, "settingsSheet")
            verify(child(sheet, "engineStatus").text.startsWith("Moteur de transcription disponible sur cet ordinateur."))
            // Return closes the settings.
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
        }

        function test_libraryFolderWithoutFileManager() {
            startMission()
            var view = makeView()
            mouseClick(child(view, "settingsButton"))
            var sheet = opened(view, "settingsSheet")
            // The folder's place, shown as plain text that can be selected and copied.
            var path = child(sheet, "libraryPath")
            compare(path.text, fixture.store.root)
            compare(path.textFormat, TextEdit.PlainText)
            verify(path.readOnly)
            verify(path.selectByMouse)
            path.selectAll()
            compare(path.selectedText, fixture.store.root)
            shoot(view, "sheet-settings-path")

            fixture.refuseToOpenFolders()
            mouseClick(child(sheet, "openLibraryButton"))
            compare(fixture.openedFolders.length, 1)
            var alert = child(view, "errorAlert")
            tryCompare(alert, "opened", true)
            compare(child(alert, "alertMessage").text, "Aucun gestionnaire de fichiers n’a pu ouvrir le dossier de la "
                    + "bibliothèque ; son emplacement est indiqué dans les réglages.")
            // The settings stay open beneath, with the path to copy.
            verify(sheet.opened)
            mouseClick(child(alert, "errorAcknowledge"))
            tryCompare(alert, "visible", false)
            verify(sheet.opened)
        }
    }
}
