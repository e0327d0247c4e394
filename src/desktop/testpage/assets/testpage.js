// Stand-in page used while the real interface is not built: it shows whether
// the bridge is present and answers.
const state = document.getElementById('bridge-state');
if (window.kelvo && typeof window.kelvo.invoke === 'function') {
  window.kelvo.invoke('disconnect_gateway').then(
    () => { state.textContent = 'ブリッジ応答あり'; },
    (error) => { state.textContent = 'ブリッジ失敗: ' + JSON.stringify(error); },
  );
} else {
  state.textContent = 'ブリッジなし';
}
