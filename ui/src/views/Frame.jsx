// The window's layout: the title bar, then the sign-in screen or the shell
// (sidebar and content) with its overlays.
import { useEffect } from "preact/hooks";
import { use_app } from "../app/context.js";
import { TitleBar } from "../components/TitleBar.jsx";
import { SignInScreen } from "../components/SignInScreen.jsx";
import { Sidebar, sidebar_props } from "../components/Sidebar.jsx";
import { UpdateNotice } from "../components/UpdateNotice.jsx";
import { AlertBanner } from "../components/AlertBanner.jsx";
import { Toast } from "../components/Toast.jsx";
import { ThanksStack, thanks_key } from "../components/ThanksStack.jsx";
import { UpdatesView } from "./UpdatesView.jsx";
import { UpToDateView } from "./UpToDateView.jsx";
import { UnrecognizedView } from "./UnrecognizedView.jsx";
import { ProfilesView } from "./ProfilesView.jsx";
import { StatisticsView } from "./StatisticsView.jsx";
import { PremiumView } from "./PremiumView.jsx";
import { FaqView } from "./FaqView.jsx";
import { HomeView } from "./HomeView.jsx";
import { LibraryView } from "./LibraryView.jsx";
import { StoreView } from "./StoreView.jsx";
import { SettingsView } from "./SettingsView.jsx";
import { WhichFileDialog } from "./dialogs/WhichFileDialog.jsx";
import { QuitDialog } from "./dialogs/QuitDialog.jsx";
import { UninstallDialog } from "./dialogs/UninstallDialog.jsx";
import { ConfirmDialog } from "./dialogs/ConfirmDialog.jsx";
import { load_site_origin } from "./use_site_origin.js";

/** The view components by view id. */
export const VIEWS = {
  home: HomeView,
  library: LibraryView,
  store: StoreView,
  settings: SettingsView,
  updates: UpdatesView,
  current: UpToDateView,
  other: UnrecognizedView,
  profiles: ProfilesView,
  stats: StatisticsView,
  premium: PremiumView,
  faq: FaqView,
};

export function Frame() {
  const ctl = use_app();
  const signed_in = !!ctl.session;
  // The views that open the site's pages need its origin: it is asked as soon as the shell
  // shows, so that their first showing already has it and is not drawn again when it comes.
  useEffect(() => {
    if (signed_in) load_site_origin();
  }, [signed_in]);
  if (!signed_in) {
    return (
      <div class="window">
        <TitleBar />
        <SignInScreen onSignedIn={ctl.signed_in} notice={ctl.sign_in_notice} />
        {/* An install can outlive the session; the quit question is answered here too. */}
        <QuitDialog />
      </div>
    );
  }
  const View = VIEWS[ctl.view] ?? UpdatesView;
  return (
    <div class="window">
      <TitleBar />
      <div class="shell">
        <Sidebar {...sidebar_props(ctl)} />
        <main class="content">
          <UpdateNotice />
          <AlertBanner />
          <View />
          <Toast />
        </main>
      </div>
      <ThanksStack items={ctl.thanks} onDismiss={(creator) => ctl.dismiss_thanks(thanks_key(creator))} />
      <WhichFileDialog />
      <QuitDialog />
      <UninstallDialog />
      <ConfirmDialog />
    </div>
  );
}
