import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The first step: the mark, what the app does, and how it keeps things private, centred
// vertically.
ColumnLayout {
    id: page

    required property OnboardingFace face

    spacing: 16

    Item { Layout.fillHeight: true }
    BrandMark { size: 72 }
    OnboardingPageTitle {
        objectName: "pageTitle"
        text: Texts.text("onboarding.welcomeTitle")
    }
    Text {
        Layout.fillWidth: true
        text: page.face.welcomePromise
        textFormat: Text.PlainText
        font: Theme.title3
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    OnboardingLabel {
        symbol: "lock.shield"
        text: Texts.text("onboarding.privacy")
        font: Theme.font(Theme.callout.pixelSize, 500)
    }
    Item { Layout.fillHeight: true }
}
