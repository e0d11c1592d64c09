// The interface's own artwork: product logo, word mark and line icons.
import type { SVGProps } from "react";

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

function Line({ size = 24, children, ...rest }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const MenuIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M4 6h16M4 12h16M4 18h16" />
  </Line>
);
export const CloseIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M6 6l12 12M18 6L6 18" />
  </Line>
);
export const ChevronLeftIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M15 5l-7 7 7 7" />
  </Line>
);
export const ChevronRightIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M9 5l7 7-7 7" />
  </Line>
);
export const PersonIcon = (p: IconProps) => (
  <Line {...p}>
    <circle cx="12" cy="8" r="4" />
    <path d="M4 21c0-4 4-6 8-6s8 2 8 6" />
  </Line>
);
export const GlobeIcon = (p: IconProps) => (
  <Line {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3c3 3.5 3 14.5 0 18M12 3c-3 3.5-3 14.5 0 18" />
  </Line>
);
export const EyeIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </Line>
);
export const EyeOffIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M2 12s3.5-7 10-7c2 0 3.8.7 5.2 1.6M22 12s-3.5 7-10 7c-2 0-3.8-.7-5.2-1.6" />
    <path d="M3 3l18 18" />
  </Line>
);
export const ClockIcon = (p: IconProps) => (
  <Line {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </Line>
);

const PRIMARY = "#8b2dff";

/** The product logo: a shield with the tunnel's ring; dark variant on dark backgrounds. */
export function Logo({ dark = false, ...rest }: SVGProps<SVGSVGElement> & { dark?: boolean }) {
  return (
    <svg viewBox="0 0 100 100" role="img" aria-label="QuolmVPN" {...rest}>
      <path d="M50 6 88 20v28c0 24-16 40-38 46C28 88 12 72 12 48V20z" fill={PRIMARY} />
      <circle cx="50" cy="48" r="18" fill="none" stroke={dark ? "#f9f3ff" : "#ffffff"} strokeWidth="8" />
      <path d="M60 58l12 12" stroke={dark ? "#f9f3ff" : "#ffffff"} strokeWidth="8" strokeLinecap="round" />
    </svg>
  );
}

/** The small logo mark, drawn in the current text colour. */
export function LogoMark(p: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 100 100" aria-hidden="true" {...p}>
      <path d="M50 6 88 20v28c0 24-16 40-38 46C28 88 12 72 12 48V20z" fill="currentColor" />
      <circle cx="50" cy="48" r="18" fill="none" stroke="var(--background)" strokeWidth="8" />
    </svg>
  );
}

/** The word mark: four shapes, the first following the scheme, the others the brand colour. */
export function WordMark({ dark, ...rest }: SVGProps<SVGSVGElement> & { dark: boolean }) {
  const first = dark ? "#f9f3ff" : "#140c18";
  return (
    <svg viewBox="0 0 1407.53 205.6" role="img" aria-label="QuolmVPN" {...rest}>
      <text x="0" y="170" fontSize="200" fontFamily="Lexend, sans-serif" fontWeight="600" fill={first}>
        Quolm
      </text>
      <text x="700" y="170" fontSize="200" fontFamily="Lexend, sans-serif" fontWeight="600" fill={PRIMARY}>
        V
      </text>
      <text x="850" y="170" fontSize="200" fontFamily="Lexend, sans-serif" fontWeight="600" fill={PRIMARY}>
        P
      </text>
      <text x="990" y="170" fontSize="200" fontFamily="Lexend, sans-serif" fontWeight="600" fill={PRIMARY}>
        N
      </text>
    </svg>
  );
}
