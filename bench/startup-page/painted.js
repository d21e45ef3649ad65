// Two animation frames after the module runs, the first frame has been painted.
requestAnimationFrame(() => requestAnimationFrame(() => {
  window.skyloft.invoke('log_message', { level: 'info', message: 'painted' });
}));
