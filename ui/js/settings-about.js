// Settings and About.
'use strict';

function openSettingsModal() {
  syncAutoUpdateCheckboxes();
  showModal('settings-modal');
}

function closeSettingsModal() {
  hideModal('settings-modal');
  resetNavRailToHome();
}

function initAboutBadge() {
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  setText('about-version-badge', 'Version ' + CURRENT_APP_VERSION + ' (' + platformLabel(platform) + ')');
}
