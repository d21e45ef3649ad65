/** The decorative glow and earth rim behind heroes and the sign-in screen. */
export function Horizon({ calm = false }) {
  return (
    <div class={calm ? "horizon horizon-calm" : "horizon"} aria-hidden="true">
      <div class="horizon-glow" />
      <div class="horizon-earth" />
    </div>
  );
}
