import logo from "../assets/favicon.ico";

export function Splash() {
  return (
    <div className="splash" role="img" aria-label="QuolmVPN">
      <img src={logo} width={96} height={96} alt="" />
    </div>
  );
}
