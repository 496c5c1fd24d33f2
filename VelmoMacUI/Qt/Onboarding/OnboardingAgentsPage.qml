import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The agents step: the agents found on this machine, the ones to connect ticked, their status
// at the right. Another pending confirmation shows inline in place of the list; connecting the
// ticked agents shows as a sheet over the whole window (`sheetParent`), no taller than it.
Item {
    id: page

    required property OnboardingFace face
    // What the connect sheet covers: the window's whole content, header and footer too.
    property Item sheetParent: null
    readonly property SetupFace setup: face.setup
    readonly property string confirming: setup.confirming
    readonly property bool connectsMany: confirming === SetupViews.connectChecked
    readonly property bool inline: confirming !== "" && !connectsMany
    readonly property bool hasReport: setup.hasConnectReport

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        ConfirmationCard {
            objectName: "inlineConfirmation"
            visible: page.inline
            Layout.fillWidth: true
            setup: page.setup
            action: page.inline ? page.confirming : ""
            chrome: "panel"
            editsSelection: false
        }

        OnboardingPageTitle {
            objectName: "pageTitle"
            visible: !page.inline
            text: Texts.text("onboarding.agentsTitle")
        }
        ConnectChecklist {
            objectName: "checklist"
            visible: !page.inline && page.hasReport
            Layout.fillWidth: true
            setup: page.setup
            showsHide: false
        }
        Text {
            objectName: "hint"
            visible: !page.inline && !page.hasReport
            Layout.fillWidth: true
            text: Texts.text("onboarding.agentsHintChecked")
            textFormat: Text.PlainText
            font: Theme.font(12)
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        CappedScroll {
            visible: !page.inline
            Layout.fillWidth: true
            cap: 300
            Rectangle {
                objectName: "agentList"
                width: parent ? parent.width : 0
                implicitHeight: rows.implicitHeight + 4
                radius: 10
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
                Column {
                    id: rows
                    x: 12
                    y: 2
                    width: parent.width - 24
                    Repeater {
                        model: page.face.agentRows
                        Column {
                            id: entry
                            required property var modelData
                            required property int index
                            width: rows.width
                            RowLayout {
                                objectName: "agentRow"
                                property string agent: entry.modelData.agent
                                property int status: entry.modelData.status
                                width: parent.width
                                height: implicitHeight + 14
                                spacing: 10
                                CheckBox {
                                    objectName: "agentCheck"
                                    visible: entry.modelData.checkable
                                    checked: entry.modelData.checked
                                    enabled: !page.setup.busy
                                    onClicked: page.setup.setChecked(entry.modelData.agent, !checked)
                                }
                                AgentChip {
                                    objectName: "agentChip"
                                    Layout.leftMargin: entry.modelData.checkable ? -4 : 20
                                    agent: entry.modelData.agent
                                    label: entry.modelData.label
                                    opacity: entry.modelData.status === OnboardingFace.AgentStatus.notInstalled ? 0.55 : 1
                                }
                                Item { Layout.fillWidth: true }
                                StatusLine {
                                    objectName: "agentStatus"
                                    visible: entry.modelData.status !== OnboardingFace.AgentStatus.notConnected
                                    text: entry.modelData.statusText
                                    healthy: entry.modelData.status === OnboardingFace.AgentStatus.connected
                                             || entry.modelData.status === OnboardingFace.AgentStatus.needsReconnect
                                    neutral: entry.modelData.status === OnboardingFace.AgentStatus.notInstalled
                                }
                                Text {
                                    objectName: "agentStepHint"
                                    visible: entry.modelData.stepHint
                                    text: Texts.text("connect.hintStep")
                                    textFormat: Text.PlainText
                                    font: Theme.font(10)
                                    color: Theme.secondary
                                }
                            }
                            Rectangle {
                                objectName: "agentDivider"
                                visible: entry.index < page.face.agentRows.length - 1
                                width: parent.width
                                height: 1
                                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
                            }
                        }
                    }
                }
            }
        }
        Text {
            objectName: "note"
            visible: !page.inline && page.face.agentsNote !== ""
            Layout.fillWidth: true
            text: page.face.agentsNote
            textFormat: Text.PlainText
            font: Theme.font(12)
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Text {
            visible: !page.inline
            Layout.fillWidth: true
            text: Texts.text("about.agentsNotice")
            textFormat: Text.PlainText
            font: Theme.font(10)
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "setupError"
            visible: page.setup.error !== "" && !page.hasReport
            Layout.fillWidth: true
            text: page.setup.error
            textFormat: Text.PlainText
            font: Theme.font(10)
            color: Theme.red
            wrapMode: Text.Wrap
        }
        Item { Layout.fillHeight: true }
    }

    // The connect sheet: a click beside the card dismisses it, which cancels the connection
    // only while it is still the one pending.
    Rectangle {
        objectName: "connectSheet"
        parent: page.sheetParent ? page.sheetParent : page
        visible: page.connectsMany
        anchors.fill: parent
        z: 100
        color: Qt.rgba(0, 0, 0, 0.3)
        MouseArea {
            anchors.fill: parent
            onClicked: if (page.connectsMany) page.setup.cancel()
        }
        Rectangle {
            objectName: "sheetCard"
            // The room the window leaves it, 20 points from its edges.
            readonly property real room: parent.height - 40
            anchors.centerIn: parent
            width: 520
            height: sheetBody.implicitHeight + 44
            radius: 10
            color: Theme.window
            MouseArea { anchors.fill: parent }
            ConfirmationCard {
                id: sheetBody
                x: 22
                y: 22
                width: parent.width - 44
                maxHeight: parent.room - 44
                setup: page.setup
                action: page.connectsMany ? page.confirming : ""
                chrome: "sheet"
                editsSelection: false
            }
        }
    }
}
