import QtQuick
import QtTest
import Morvane.Ui

// The interview screen: the panel before transcription, the passages with
// their player, the findings with their sources.
Item {
    id: stage
    width: 1240
    height: 820

    TestCase {
        id: testCase
        name: "InterviewScreen"
        when: windowShown

        // The screen alone, at the size of the main column, on its own view.
        Component {
            id: screenFrame
            Rectangle {
                readonly property alias screen: screen
                readonly property alias view: studyView
                width: 1031
                height: 640
                color: AtelierPalette.background
                StudyView {
                    id: studyView
                    store: fixture.store
                }
                InterviewScreen {
                    id: screen
                    anchors.fill: parent
                    store: fixture.store
                    view: studyView
                }
            }
        }


        SignalSpy {
            id: spy
        }

        // A mission with one interview of `passages` passages over `seconds`;
        // the store started on it.
        function seed(passages, seconds) {
            fixture.reset()
            const mission = fixture.addMission("Parcours devis", "Pourquoi les artisans abandonnent-ils le devis en ligne ?")
            const interview = fixture.addInterview(mission, "Entretien Camille", "Camille, menuisière", passages, seconds)
            return { mission: mission, interview: interview }
        }

        function openScreen(ids) {
            const frame = createTemporaryObject(screenFrame, stage)
            verify(frame !== null, "the interview screen loads")
            frame.view.selectProject(ids.mission)
            frame.view.selectInterview(ids.interview)
            compare(fixture.store.interviewID, ids.interview)
            waitForRendering(frame)
            return frame
        }

        // The whole window at its default size; the screen alone when the
        // window cannot be built.
        function screenshot(ids, name) {
            const component = Qt.createComponent("qrc:/Morvane/Ui/AtelierView.qml")
            let window = null
            if (component.status === Component.Ready) {
                window = createTemporaryObject(component, stage, { store: fixture.store, width: 1240, height: 820 })
            } else {
                warn("the window does not load, screenshot of the screen alone: " + component.errorString())
                window = createTemporaryObject(screenFrame, stage, { width: 1240, height: 820 })
            }
            verify(window !== null, "the window loads")
            window.view.selectProject(ids.mission)
            window.view.selectInterview(ids.interview)
            waitForRendering(window)
            const image = grabImage(window)
            image.save(fixture.screenshotFolder + "/" + name + ".png")
            // Out of the way of the clicks at once; deleted later.
            window.visible = false
            window.destroy()
        }

        function segmentIdAt(view, row) {
            const model = view.segments
            return model.data(model.index(row, 0), Qt.UserRole + 1)
        }

        function passageRow(frame, row) {
            const list = findChild(frame, "passageList")
            list.positionViewAtIndex(row, ListView.Contain)
            waitForRendering(list)
            const item = list.itemAtIndex(row)
            verify(item !== null, "row " + row + " is created")
            return item
        }

        function cards(frame) {
            const list = findChild(frame, "findingList")
            const found = []
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                waitForRendering(list)
                found.push(list.itemAtIndex(i))
            }
            return found
        }

        function test_untranscribedPanel_data() {
            return [
                { tag: "nothing yet", transcript: "", note: "" },
                { tag: "text without passages", transcript: "Bonjour. Je cherchais le devis partout.",
                  note: "La transcription n’a trouvé aucun passage daté." },
            ]
        }

        function test_untranscribedPanel(data) {
            const ids = seed(0, 60)
            if (data.transcript !== "")
                fixture.setTranscript(ids.mission, ids.interview, data.transcript, data.note)
            fixture.start()
            const frame = openScreen(ids)

            verify(findChild(frame, "untranscribedPanel") !== null)
            verify(findChild(frame, "interviewSplit") === null, "no passages: no split view")
            compare(findChild(frame, "untranscribedTitle").text, "Votre audio est conservé.")
            compare(findChild(frame, "untranscribedParagraph").text,
                    "Lancez la transcription pour retrouver les passages et préparer vos constats.")
            verify(findChild(frame, "transcribeButton").visible)
            compare(findChild(frame, "transcribeButton").text, "Transcrire l’entretien")

            const scroll = findChild(frame, "transcriptScroll")
            compare(scroll.visible, data.transcript !== "")
            compare(findChild(frame, "transcriptText").text, data.transcript)
            verify(scroll.height <= 200)
            compare(findChild(frame, "interviewNote").visible, data.note !== "")
            compare(findChild(frame, "interviewNote").text, data.note)
            compare(findChild(frame, "interviewDuration").text, "01:00")

            if (data.transcript === "")
                screenshot(ids, "interview-before-transcription")
        }

        function test_transcriptionInProgress() {
            const ids = seed(0, 60)
            fixture.start()
            const frame = openScreen(ids)
            verify(fixture.startWaitingTranscription(), "the transcription waits")

            compare(findChild(frame, "untranscribedTitle").text, "L’entretien prend forme.")
            compare(findChild(frame, "untranscribedParagraph").text,
                    "La transcription est préparée sur cet ordinateur. Aucun fichier n’est envoyé à un service d’IA.")
            verify(!findChild(frame, "transcribeButton").visible, "no transcribe button while busy")
            verify(!findChild(frame, "interviewMenuButton").enabled)
            verify(!findChild(frame, "renameInterviewButton").enabled)

            verify(fixture.release(), "the transcription ends")
            // The passages arrived: the split view replaces the panel.
            tryVerify(() => findChild(frame, "interviewSplit") !== null, 10000)
            verify(findChild(frame, "untranscribedPanel") === null)
            compare(findChild(frame, "passageCount").text, "2 passages")
            verify(findChild(frame, "interviewMenuButton").enabled)
            verify(findChild(frame, "renameInterviewButton").enabled)
        }

        function test_passageCountIsAlwaysPlural() {
            const ids = seed(1, 8)
            fixture.start()
            const frame = openScreen(ids)
            compare(findChild(frame, "passageCount").text, "1 passages")
            const row = passageRow(frame, 0)
            compare(findChild(row, "passageSpeaker").text, "Voix non attribuée")
            compare(findChild(row, "passagePlayButton").text, "Écouter à 00:00")
        }

        function test_passageRows() {
            const ids = seed(4, 40)
            fixture.start()
            const frame = openScreen(ids)
            compare(findChild(frame, "passageCount").text, "4 passages")

            // Every other passage has no speaker.
            compare(findChild(passageRow(frame, 0), "passageSpeaker").text, "Voix non attribuée")
            compare(findChild(passageRow(frame, 1), "passageSpeaker").text, "Participante")
            compare(findChild(passageRow(frame, 2), "passagePlayButton").text, "Écouter à 00:20")
            compare(findChild(passageRow(frame, 2), "passageText").plainText,
                    "Passage 3 : je cherchais le prix du devis et je ne le trouvais pas sur la page.")
            verify(!findChild(passageRow(frame, 2), "passageCorrected").visible)

            // The pencil asks for the correction sheet of its passage.
            spy.clear()
            spy.target = frame.screen
            spy.signalName = "editSegment"
            mouseClick(findChild(passageRow(frame, 2), "passageEditButton"))
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], segmentIdAt(frame.view, 2))

            // The plus writes a finding citing the passage and asks for its sheet.
            spy.clear()
            spy.signalName = "editFinding"
            mouseClick(findChild(passageRow(frame, 1), "passageAddFindingButton"))
            compare(spy.count, 1)
            const created = spy.signalArguments[0][0]
            verify(created !== "")
            compare(frame.view.finding(created).sources[0].id, segmentIdAt(frame.view, 1))
            tryCompare(findChild(frame, "findingList"), "count", 1)
            const card = cards(frame)[0]
            compare(findChild(card, "findingStatus").text, "À VÉRIFIER")
            compare(findChild(card, "findingOrigin").text, "Votre note")

            // The finding validated, then its passage corrected: the passage says
            // so and the finding goes back to verification.
            verify(frame.view.saveFinding(created, "Le prix se cache", "Observation.", "", true))
            compare(findChild(cards(frame)[0], "findingStatus").text, "VALIDÉ PAR VOUS")
            verify(frame.view.correctSegment(segmentIdAt(frame.view, 1), "Je cherchais le prix.", "Camille"))
            const corrected = passageRow(frame, 1)
            verify(findChild(corrected, "passageCorrected").visible)
            compare(findChild(corrected, "passageCorrected").text, "Transcription corrigée")
            compare(findChild(corrected, "passageSpeaker").text, "Camille")
            compare(findChild(cards(frame)[0], "findingStatus").text, "À VÉRIFIER")
        }

        function test_controlsThatStartWorkAreDisabledWhileBusy() {
            // Enough passages for two batches: the second one waits.
            const ids = seed(150, 600)
            fixture.start()
            const frame = openScreen(ids)
            const row = passageRow(frame, 0)
            verify(findChild(row, "passageEditButton").enabled)
            verify(findChild(row, "passageAddFindingButton").enabled)
            verify(findChild(frame, "preparationButton").enabled)

            verify(fixture.startWaitingPreparation(), "the preparation waits")
            verify(!findChild(passageRow(frame, 0), "passageEditButton").enabled)
            verify(!findChild(passageRow(frame, 0), "passageAddFindingButton").enabled)
            verify(!findChild(frame, "preparationButton").enabled)
            verify(!findChild(frame, "interviewMenuButton").enabled)
            verify(!findChild(frame, "renameInterviewButton").enabled)

            verify(fixture.release(), "the preparation ends")
            verify(findChild(passageRow(frame, 0), "passageEditButton").enabled)
        }

        function test_preparationButton_data() {
            return [
                { tag: "nothing examined", examined: 0, label: "Préparer les constats", enabled: true },
                { tag: "some examined", examined: 2, label: "Continuer la préparation", enabled: true },
                { tag: "all examined", examined: 4, label: "Passages parcourus", enabled: false },
            ]
        }

        function test_preparationButton(data) {
            const ids = seed(4, 40)
            fixture.markExamined(ids.mission, ids.interview, data.examined)
            fixture.start()
            const frame = openScreen(ids)
            const button = findChild(frame, "preparationButton")
            compare(button.text, data.label)
            compare(button.enabled, data.enabled)
            compare(fixture.store.busy, false)
        }

        function test_interviewMenuAndRename() {
            fixture.reset()
            const mission = fixture.addMission("Parcours devis", "Pourquoi ?")
            const first = fixture.addInterview(mission, "Entretien Camille", "Camille", 3, 30)
            const second = fixture.addInterview(mission, "Entretien Jules", "Jules", 5, 50)
            fixture.start()
            const frame = openScreen({ mission: mission, interview: first })

            const menuButton = findChild(frame, "interviewMenuButton")
            compare(menuButton.text, "Entretien Camille")
            const menu = findChild(menuButton, "interviewMenu")
            mouseClick(menuButton)
            tryCompare(menu, "opened", true)
            // The two interviews, a separator and the removal.
            compare(menu.count, 4)
            compare(menu.itemAt(1).text, "Entretien Jules")
            compare(menu.itemAt(3).text, "Retirer l’entretien…")
            const entry = menu.itemAt(1)
            waitForRendering(entry)
            mouseClick(entry)
            compare(fixture.store.interviewID, second)
            tryCompare(menuButton, "text", "Entretien Jules")
            compare(findChild(frame, "passageCount").text, "5 passages")

            spy.clear()
            spy.target = frame.screen
            spy.signalName = "editInterview"
            const pencil = findChild(frame, "renameInterviewButton")
            compare(pencil.Accessible.name, "Renommer l’entretien")
            mouseClick(pencil)
            compare(spy.count, 1)
        }

        function test_playback() {
            const ids = seed(4, 40)
            fixture.start()
            const frame = openScreen(ids)
            const slider = findChild(frame, "positionSlider")
            const player = findChild(frame, "playerButton")
            compare(slider.from, 0)
            compare(slider.to, 40)
            compare(slider.Accessible.name, "Position dans l’audio")
            compare(player.text, "Lire l’entretien")

            // Before anything was played the slider moves nothing.
            mouseDrag(slider, slider.width * 0.1, slider.height / 2, slider.width * 0.5, 0)
            compare(fixture.store.playhead, 0)
            tryCompare(slider, "value", 0)
            compare(findChild(frame, "playheadText").text, "00:00")

            // Playing a passage marks it, and only it.
            mouseClick(findChild(passageRow(frame, 2), "passagePlayButton"))
            verify(fixture.store.playing)
            compare(fixture.store.playingSegmentID, segmentIdAt(frame.view, 2))
            compare(findChild(passageRow(frame, 2), "passagePlayIcon").name, "waveform")
            compare(findChild(passageRow(frame, 1), "passagePlayIcon").name, "play.fill")
            compare(passageRow(frame, 2).color, AtelierPalette.surface)
            compare(player.text, "Mettre en pause")
            verify(fixture.tick())
            compare(findChild(frame, "playheadText").text, "00:20")
            tryCompare(slider, "value", fixture.store.playhead)
            verify(slider.value > 20)

            // Now the slider moves the loaded player and drops the passage.
            mouseDrag(slider, slider.visualPosition * slider.width, slider.height / 2, slider.width * 0.2, 0)
            verify(fixture.store.playhead > 25, "the playhead followed the slider: " + fixture.store.playhead)
            compare(fixture.store.playingSegmentID, "")
            compare(findChild(passageRow(frame, 2), "passagePlayIcon").name, "play.fill")
            verify(fixture.store.playing)

            // The player button pauses, then resumes the whole recording.
            mouseClick(player)
            verify(!fixture.store.playing)
            compare(player.text, "Lire l’entretien")
            compare(findChild(passageRow(frame, 2), "passagePlayIcon").name, "play.fill")
            mouseClick(player)
            verify(fixture.store.playing)
            compare(fixture.store.playingSegmentID, "")
            fixture.store.pausePlayback()
        }

        function test_focusedPassageIsCentredAndRowsAreCreatedLazily() {
            const ids = seed(1500, 6000)
            fixture.start()
            const frame = openScreen(ids)
            const list = findChild(frame, "passageList")
            waitForRendering(list)
            compare(list.count, 1500)
            compare(list.contentY, list.originY, "the list starts at the top")

            frame.view.play(segmentIdAt(frame.view, 1200))
            compare(fixture.store.focusedSegmentID, segmentIdAt(frame.view, 1200))
            waitForRendering(list)
            const row = list.itemAtIndex(1200)
            verify(row !== null, "the focused row is created")
            const centre = row.mapToItem(list, 0, row.height / 2).y
            verify(Math.abs(centre - list.height / 2) < 2, "the focused row is at the centre: " + centre + " of " + list.height)
            compare(row.color, AtelierPalette.surface)

            // Only the rows in view (and a small cache around it) exist.
            let created = 0
            let rowHeight = row.height
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const child = list.contentItem.children[i]
                if (child.objectName === "passageRow" && child.visible)
                    ++created
            }
            const inReach = Math.ceil((list.height + 2 * list.cacheBuffer) / rowHeight) + 2
            verify(created <= inReach, created + " rows created for " + inReach + " in reach")
            verify(created >= Math.floor(list.height / rowHeight), "the visible rows exist")

            // Focusing a passage that is far up scrolls there too.
            frame.view.play(segmentIdAt(frame.view, 30))
            waitForRendering(list)
            const other = list.itemAtIndex(30)
            verify(other !== null)
            verify(Math.abs(other.mapToItem(list, 0, other.height / 2).y - list.height / 2) < 2)
            fixture.store.pausePlayback()

            // A screen that appears with a focused passage does not move.
            const again = createTemporaryObject(screenFrame, stage)
            const fresh = findChild(again, "passageList")
            waitForRendering(fresh)
            compare(fixture.store.focusedSegmentID, segmentIdAt(frame.view, 30))
            compare(fresh.contentY, fresh.originY)
        }

        function test_findingCards() {
            const ids = seed(6, 60)
            const validated = fixture.addFinding(ids.mission, ids.interview, "Le prix arrive trop tard",
                                                 "Camille cherche le prix avant tout le reste.",
                                                 "Où attend-elle le prix ?", true, true, [1, 3])
            const draft = fixture.addFinding(ids.mission, ids.interview, "Le devis rassure",
                                             "Un devis écrit vaut engagement.", "", false, false, [4])
            fixture.start()
            const frame = openScreen(ids)
            tryCompare(findChild(frame, "findingList"), "count", 2)
            verify(!findChild(frame, "findingsEmptyState").visible)
            const shown = cards(frame)

            compare(findChild(shown[0], "findingStatus").text, "VALIDÉ PAR VOUS")
            compare(findChild(shown[0], "findingStatus").color, AtelierPalette.valid)
            compare(findChild(shown[0], "findingOrigin").text, "Proposition")
            compare(findChild(shown[0], "findingTitle").text, "Le prix arrive trop tard")
            compare(findChild(shown[0], "findingObservation").plainText, "Camille cherche le prix avant tout le reste.")
            compare(findChild(shown[0], "findingQuestion").text, "À approfondir — Où attend-elle le prix ?")
            verify(findChild(shown[0], "findingQuestion").visible)
            compare(findChild(shown[0], "findingEditButton").text, "Modifier")

            compare(findChild(shown[1], "findingStatus").text, "À VÉRIFIER")
            compare(findChild(shown[1], "findingStatus").color, AtelierPalette.secondary)
            compare(findChild(shown[1], "findingOrigin").text, "Votre note")
            verify(!findChild(shown[1], "findingQuestion").visible, "an empty question shows no line")
            compare(findChild(shown[1], "findingEditButton").text, "Relire et valider")

            // Sources: a quotation and the time, in the finding's order.
            const quotes = []
            const sourceButtons = []
            for (let i = 0; i < shown[0].children[0].children.length; ++i) {
                const child = shown[0].children[0].children[i]
                if (child.objectName === "findingSourceButton")
                    sourceButtons.push(child)
            }
            compare(sourceButtons.length, 2)
            compare(sourceButtons[0].text, "Écouter la source du constat Le prix arrive trop tard")
            compare(findChild(sourceButtons[0], "findingSourceQuote").text,
                    "« Passage 2 : je cherchais le prix du devis et je ne le trouvais pas sur la page. »")

            screenshot(ids, "interview-after-transcription")

            // Listening to a source plays that passage.
            mouseClick(sourceButtons[1])
            compare(fixture.store.playingSegmentID, segmentIdAt(frame.view, 3))
            compare(fixture.store.focusedSegmentID, segmentIdAt(frame.view, 3))
            fixture.store.pausePlayback()

            // The card buttons ask for the sheet, or remove at once.
            spy.clear()
            spy.target = frame.screen
            spy.signalName = "editFinding"
            mouseClick(findChild(shown[1], "findingEditButton"))
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], draft)
            mouseClick(findChild(shown[0], "findingDiscardButton"))
            tryCompare(findChild(frame, "findingList"), "count", 1)
            compare(frame.view.findings[0].id, draft)
            compare(frame.view.finding(validated).id, undefined)
        }

        function test_findingsKeepTheirPlaceWhenOneChanges() {
            const ids = seed(6, 60)
            const findings = []
            for (let n = 0; n < 10; ++n) {
                findings.push(fixture.addFinding(ids.mission, ids.interview, "Constat " + (n + 1),
                                                 "Une observation assez longue pour occuper la carte.", "",
                                                 false, true, [n % 6]))
            }
            fixture.start()
            const frame = openScreen(ids)
            const list = findChild(frame, "findingList")
            tryCompare(list, "count", 10)
            list.positionViewAtIndex(7, ListView.Beginning)
            waitForRendering(list)
            const reading = list.contentY
            verify(reading > list.originY + 100, "the list scrolled")

            // Validating the eighth finding rebuilds the cards, not the reading place.
            verify(frame.view.saveFinding(findings[7], "Constat 8", "Relu.", "", true))
            waitForRendering(list)
            compare(list.contentY, reading)
            const card = list.itemAtIndex(7)
            verify(card !== null)
            compare(findChild(card, "findingStatus").text, "VALIDÉ PAR VOUS")
        }

        function test_emptyFindings() {
            const ids = seed(3, 30)
            fixture.start()
            const frame = openScreen(ids)
            verify(findChild(frame, "findingsEmptyState").visible)
            compare(findChild(frame, "findingList").count, 0)
        }
    }
}
