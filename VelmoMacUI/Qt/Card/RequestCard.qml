import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmo.UI

// The card of one pending request: who asks, where and how long it may wait; what it will do
// with its risk; the command or the edit; hidden characters; a question's context and options;
// and the answers of its kind. Every answer goes to the model; the card keeps only the typed
// answer and whether the diff is open, both living as long as the card.
Item {
    id: card

    required property ModelFace face
    // A row's `request` of the face's pending list.
    property var request: ({})
    // A fixed time for every time on the card; without one the time line follows the face's
    // shared clock.
    property var now: face.now
    // Only the keyboard-target card takes shortcuts.
    property bool isKeyboardTarget: false

    property string reply: ""
    property bool diffExpanded: false

    readonly property bool inFlight: face.answering.indexOf(request.id) >= 0
    readonly property bool isPermission: request.kind === Card.Kind.permission
    readonly property bool isQuestion: request.kind === Card.Kind.question
    readonly property bool keysDeny: isKeyboardTarget && request.targetDenies === true
    readonly property bool keysAllow: isKeyboardTarget && request.targetAllows === true
    readonly property bool fixedTime: now instanceof Date && !isNaN(now.getTime())
    readonly property var options: request.options || []

    // A text field being typed into keeps the card's shortcuts out: Ctrl+Return there is no Allow.
    readonly property bool typing: {
        const item = Window.activeFocusItem
        return item !== null && item.cursorPosition !== undefined && item.readOnly === false
    }
    // A card the user cannot see never answers to a key.
    readonly property bool shortcutsOn: visible && answerArea.enabled && !typing

    // A text answer was sent and its result is awaited.
    property bool textSent: false

    function send(decision) {
        face.answer(request.id, decision, null)
    }
    function sendText(text) {
        if (Card.blank(text) || inFlight) return
        textSent = true
        face.answer(request.id, "", text)
    }
    function sendReply() {
        sendText(reply)
    }

    Connections {
        target: card.face
        function onAnswered(id, result) {
            if (id !== card.request.id || !card.textSent) return
            card.textSent = false
            if (result === ModelFace.Answer.applied) card.reply = ""
        }
    }

    implicitWidth: 336
    implicitHeight: stack.implicitHeight + 24

    Tile {
        anchors.fill: parent
        radius: 14
    }

    Accessible.role: Accessible.Grouping
    Accessible.name: request.accessibleName || ""

    ColumnLayout {
        id: stack
        x: 12
        y: 12
        width: card.width - 24
        spacing: 7

        // Header: agent, folder, age and time left.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            AgentChip {
                agent: card.request.agent || ""
            }

            Item {
                id: folder
                objectName: "cardFolder"
                visible: (card.request.folder || "") !== ""
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                implicitHeight: folderLabel.implicitHeight
                clip: true

                TightLabel {
                    id: folderLabel
                    symbol: "folder"
                    text: card.request.folder || ""
                    elide: Text.ElideMiddle
                    maximumTitleWidth: Math.max(0, folder.width - Theme.caption.pixelSize - 3)
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                HoverHandler {
                    id: folderHover
                }
                T.ToolTip {
                    visible: folderHover.hovered
                    delay: 500
                    text: card.request.folderPath || ""
                    padding: 5
                    contentItem: Text {
                        text: card.request.folderPath || ""
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.primary
                    }
                    background: Rectangle {
                        color: Theme.tile
                        radius: 4
                        border.width: 1
                        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)
                    }
                }
                Accessible.role: Accessible.StaticText
                Accessible.name: card.request.folderLabel || ""
            }
            Item {
                visible: !folder.visible
                Layout.fillWidth: true
                Layout.minimumWidth: 6
            }

            // Only this row reads the clock, so a tick redraws nothing else.
            Row {
                id: timeLine
                objectName: "timeLine"
                spacing: 4
                readonly property var line: card.request.createdAt === undefined
                                            ? ({age: "", left: "", urgent: false})
                                            : Card.timeLine(card.request.createdAt, card.request.expiresAt,
                                                            card.fixedTime ? card.now : card.face.clock,
                                                            card.request.kind !== Card.Kind.notice)

                Text {
                    objectName: "age"
                    text: timeLine.line.age
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                }
                Text {
                    visible: timeLine.line.left !== ""
                    text: "\u00b7"
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                Text {
                    objectName: "timeLeft"
                    visible: timeLine.line.left !== ""
                    text: timeLine.line.left
                    textFormat: Text.PlainText
                    font: Theme.font(Theme.caption.pixelSize, timeLine.line.urgent ? 600 : 400)
                    color: timeLine.line.urgent ? Theme.warning : Theme.secondary
                }
            }
        }

        // Summary: the risk badge and the headline, read as one.
        Row {
            id: summary
            objectName: "summary"
            Layout.fillWidth: true
            spacing: 6

            RiskBadge {
                id: badge
                visible: card.isPermission && (card.request.risk || "") !== ""
                level: card.request.risk || "low"
                // On the headline's first baseline: the badge's text sits about 11 points down.
                y: Math.max(0, headline.baselineOffset - 11)
                Accessible.ignored: true
            }
            SelectableText {
                id: headline
                objectName: "headline"
                width: summary.width - (badge.visible ? badge.width + summary.spacing : 0)
                text: card.request.headline || ""
                font: Theme.font(13, 600)
                Accessible.ignored: true
            }

            Accessible.role: Accessible.StaticText
            Accessible.name: (badge.visible ? badge.look.text + ", " : "") + headline.text
        }

        HiddenCharactersChip {
            objectName: "hiddenChip"
            visible: card.isPermission && card.request.hidden === true
            Layout.fillWidth: true
        }

        // A question: its context and its options.
        SelectableText {
            objectName: "context"
            visible: card.isQuestion && (card.request.context || "") !== ""
            Layout.fillWidth: true
            text: card.request.context || ""
            font: Theme.callout
            color: Theme.secondary
        }
        Column {
            visible: card.isQuestion && card.options.length > 0
            Layout.fillWidth: true
            spacing: 5

            Repeater {
                model: card.isQuestion ? card.options.length : 0

                delegate: OptionRowButton {
                    required property int index
                    objectName: "option" + (index + 1)
                    width: parent.width
                    number: index + 1
                    option: card.options[index]
                    note: (card.request.notes || [])[index] || ""
                    enabled: answerArea.enabled
                    Accessible.description: Texts.text("card.sendsThisAnswer")
                    onClicked: card.sendText(option)
                }
            }
        }

        // Anything else: the proposed edit, else the command.
        DiffBox {
            objectName: "diffBox"
            visible: !card.isQuestion && card.request.diff !== undefined
            Layout.fillWidth: true
            file: card.request.diff ? card.request.diff.file : ""
            lines: card.request.diff ? card.request.diff.lines : []
            moreLines: card.request.diff ? card.request.diff.moreLines : 0
            expanded: card.diffExpanded
            onExpandedChanged: card.diffExpanded = expanded
        }
        Rectangle {
            objectName: "commandBox"
            visible: !card.isQuestion && card.request.diff === undefined && (card.request.detail || "") !== ""
            Layout.fillWidth: true
            implicitHeight: command.implicitHeight + 14
            radius: 7
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)

            SelectableText {
                id: command
                x: 7
                y: 7
                width: parent.width - 14
                text: card.request.command || ""
                font: Theme.font(11.5, 400, true)
            }
        }

        // The answers; none for a notice or a test. Disabled while an answer is on its way.
        Item {
            id: answerArea
            objectName: "answerArea"
            visible: card.isPermission || card.isQuestion
            enabled: !card.inFlight
            Layout.fillWidth: true
            implicitHeight: card.isPermission ? permissionAnswers.implicitHeight : questionAnswers.implicitHeight

            // Escape: a second Deny behind the answer row that nobody sees or reads.
            PillButton {
                id: escapeDeny
                objectName: "escapeDeny"
                x: (answerRow.width - width) / 2
                y: (answerRow.height - height) / 2
                z: -1
                visible: card.isPermission && card.keysDeny
                opacity: 0
                text: Texts.text("requests.deny")
                focusPolicy: Qt.NoFocus
                // Unseen, so no pointer reaches it either.
                containmentMask: QtObject {
                    function contains(point: point): bool { return false }
                }
                Accessible.ignored: true
                onClicked: card.send("deny")

                Shortcut {
                    sequence: "Escape"
                    enabled: card.keysDeny && card.shortcutsOn
                    onActivated: escapeDeny.clicked()
                }
            }

            ColumnLayout {
                id: permissionAnswers
                visible: card.isPermission
                width: parent.width
                spacing: 5

                RowLayout {
                    id: answerRow
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        objectName: "caption"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: card.request.caption || ""
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.secondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item {
                        Layout.minimumWidth: 4
                    }
                    Row {
                        spacing: 6

                        PillButton {
                            id: deny
                            objectName: "deny"
                            kind: Theme.Pill.secondary
                            text: Texts.text("requests.deny")
                            onClicked: card.send("deny")
                            Accessible.description: card.request.accessibleName || ""

                            Shortcut {
                                sequence: "Ctrl+Backspace"
                                enabled: card.keysDeny && card.shortcutsOn
                                onActivated: deny.clicked()
                            }
                        }
                        PillButton {
                            objectName: "alwaysAllow"
                            visible: card.request.offersAlwaysAllow === true
                            kind: Theme.Pill.secondary
                            text: Texts.text("requests.alwaysAllow")
                            onClicked: card.send("allow_always")
                            Accessible.description: card.request.alwaysAllowRule || ""
                        }
                        PillButton {
                            id: allow
                            objectName: "allow"
                            kind: card.request.guardsAllow === true ? Theme.Pill.quiet : Theme.Pill.primary
                            text: Texts.text("requests.allow")
                            onClicked: card.send("allow")
                            Accessible.description: card.request.accessibleName || ""

                            Shortcut {
                                sequences: ["Ctrl+Return", "Ctrl+Enter"]
                                enabled: card.keysAllow && card.shortcutsOn
                                onActivated: allow.clicked()
                            }
                        }
                    }
                }
                Text {
                    objectName: "rule"
                    visible: card.request.offersAlwaysAllow === true
                    Layout.fillWidth: true
                    text: card.request.alwaysAllowRule || ""
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignRight
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "keyHint"
                    visible: card.keysDeny
                    Layout.alignment: Qt.AlignRight
                    text: card.keysAllow ? Texts.text("card.keysAllowDeny") : Texts.text("card.keysDenyOnly")
                    textFormat: Text.PlainText
                    font: Theme.caption2
                    color: Theme.secondary
                }
            }

            RowLayout {
                id: questionAnswers
                visible: card.isQuestion
                width: parent.width
                spacing: 6

                T.TextField {
                    id: field
                    objectName: "answerField"
                    Layout.fillWidth: true
                    text: card.reply
                    onTextEdited: card.reply = text
                    onAccepted: card.sendReply()
                    font: Theme.font(13)
                    color: Theme.primary
                    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
                    selectedTextColor: Theme.primary
                    placeholderText: card.request.placeholder || ""
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 3
                    bottomPadding: 3
                    implicitHeight: contentHeight + topPadding + bottomPadding
                    verticalAlignment: TextInput.AlignVCenter

                    Text {
                        objectName: "placeholder"
                        x: field.leftPadding
                        anchors.verticalCenter: parent.verticalCenter
                        visible: field.text === ""
                        text: field.placeholderText
                        textFormat: Text.PlainText
                        font: field.font
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                    background: Rectangle {
                        radius: 5
                        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : "white"
                        border.width: 1
                        border.color: field.activeFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.8)
                                                        : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)
                    }
                    Accessible.name: placeholderText
                }
                PillButton {
                    objectName: "send"
                    readonly property bool isBlank: Card.blank(card.reply)
                    kind: isBlank ? Theme.Pill.secondary : Theme.Pill.primary
                    enabled: !isBlank
                    text: Texts.text("requests.send")
                    onClicked: card.sendReply()
                }
            }
        }
    }
}
