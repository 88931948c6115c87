// The two screens' hooks: a change goes to the player's files (which apply
// it to the platform and write it) and to the run's own copy of the keys.
#include "shell/settings_run.h"

#include "config/player_files.h"
#include "menu/controls_screen.h"
#include "menu/settings_screen.h"
#include "net/online_race.h"

namespace {

// Waiting on these screens keeps F12 and the connection going, as the
// other screens do.
void keepServicesGoing(void* run) {
    servicePlayerFiles(false);
    serviceNetOutsideRace(static_cast<RunState*>(run)->net);
}

std::string changeSettings(void* context, const Settings& changed) {
    RunState& run = *static_cast<RunState*>(context);
    const std::string problem = changePlayerSettings(changed);
    run.keys[0] = changed.keys[0];
    run.keys[1] = changed.keys[1];
    return problem;
}

// Full screen as Alt+Enter left it, noted first.
Settings currentSettings(void*) {
    servicePlayerFiles(false);
    return playerSettings();
}

std::string keepPadMapping(void*, const std::string& guid, const std::string& mapping) {
    return mapping.empty() ? forgetPlayerPadMapping(guid) : savePlayerPadMapping(mapping);
}

SettingsScreenHooks settingsHooks(MenuContext& menu) {
    SettingsScreenHooks hooks;
    hooks.idle.context = menu.run;
    hooks.idle.idle = keepServicesGoing;
    hooks.context = menu.run;
    hooks.change = changeSettings;
    hooks.current = currentSettings;
    return hooks;
}

}  // namespace

MenuOutcome openSettingsScreen(MenuContext& menu, const MenuChoice&) {
    const bool open = runSettingsScreen(playerSettings(), settingsHooks(menu), menu.run->images.groundLayer);
    return open ? MenuOutcome::CANCEL : MenuOutcome::QUIT;
}

MenuOutcome openControlsScreen(MenuContext& menu, const MenuChoice&) {
    ControlsScreenHooks hooks;
    hooks.settings = settingsHooks(menu);
    hooks.keepPadMapping = keepPadMapping;
    const bool open = runControlsScreen(playerSettings(), hooks, menu.run->images.groundLayer);
    return open ? MenuOutcome::CANCEL : MenuOutcome::QUIT;
}
